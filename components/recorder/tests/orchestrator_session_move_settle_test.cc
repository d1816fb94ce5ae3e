// The start-up settlement of session moves on seeded libraries and volume folders: what a stored
// move names is settled by which folder is whole, and nothing a stored move does not name is
// touched, whether a user copied it there by hand or another recorder sharing the library folder
// is moving it.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <map>

#include "library_ops_support.h"
#include "recorder/library/session_moves.h"
#include "recorder/library/sessions.h"
#include "orchestrator_seams.h"
#include "support/captured_log.h"

namespace ovist_recorder::testing {
namespace {

namespace fs = std::filesystem;
namespace ps = ovist_protocol::settings;
using ovist_runtime::testing::CapturedLog;
using ovist_protocol::status::DaemonEvent;

// The segments every session of these tests records, by name and bytes.
const std::map<std::string, std::string> kSegments = {
    {"00000000.mp4", "first segment"}, {"00000001.mp4", "second"}, {"00000002.mp4", "third, the longest"}};

void put_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// A session folder as it may be found: every segment, one short and one missing, or nothing.
enum class Folder { whole, missing_segments, missing };

void lay_out(const fs::path& dir, Folder how) {
  if (how == Folder::missing) return;
  for (const auto& [name, bytes] : kSegments) put_file(dir / name, bytes);
  if (how == Folder::missing_segments) {
    fs::remove(dir / "00000001.mp4");
    put_file(dir / "00000002.mp4", "third");
  }
  put_file(dir.parent_path().parent_path() / "derivatives" / "sessions" / dir.filename() / "peaks.bin", "peaks");
}

// What a folder holds now, as lay_out would have laid it.
std::string found(const fs::path& dir) {
  std::error_code ec;
  if (!fs::exists(dir, ec)) return "missing";
  for (const auto& [name, bytes] : kSegments) {
    if (!fs::exists(dir / name) || fs::file_size(dir / name) != bytes.size()) return "missing segments";
  }
  return "whole";
}

class SessionMoveSettleTest : public LibraryOpsTest {
 protected:
  void SetUp() override {
    LibraryOpsTest::SetUp();
    auto [tx, rx] = ovist_runtime::broadcast::channel<DaemonEvent>(64);
    tx_.emplace(std::move(tx));
    rx_.emplace(std::move(rx));
    pc_ = ok(library::settings::restore_scopes(lib(), data_dir() / "Library")).scopes.pc;
    pc_.disk.volumes.emplace();
    for (auto [name, id, role] : {std::tuple{"A", &a_, pl::VolumeRole::record}, std::tuple{"B", &b_, pl::VolumeRole::overflow},
                                  std::tuple{"C", &c_, pl::VolumeRole::pinned}}) {
      pl::StorageVolume v;
      v.id = *id = VolumeId::generate();
      v.path = (shared_ / name).string();
      v.label = name;
      v.role = role;
      pc_.disk.volumes->push_back(v);
    }
  }

  fs::path dir_on(const char* volume, const SessionId& id) const { return shared_ / volume / "sessions" / id.to_string(); }
  fs::path part_on(const char* volume, const SessionId& id) const {
    return shared_ / volume / "sessions" / (id.to_string() + ".part");
  }

  // An ended session of `library` in `dir` on `volume`, its segments listed as lay_out writes them.
  SessionId session_in(library::Library& library, const fs::path& dir, const VolumeId& volume) {
    auto s = new_session(SessionId::generate());
    s.dir = dir.parent_path() / s.id.to_string();
    ok(library::sessions::insert_session(library, s));
    ok(library::sessions::set_session_volume(library, s.id, volume));
    int seq = 0;
    for (const auto& [name, bytes] : kSegments) {
      ok(library::sessions::insert_segment(
          library,
          pl::SegmentInfo{s.id, ovist_protocol::SegmentSeq{static_cast<std::uint32_t>(seq)}, MediaTime{seq * 2'000'000ll},
                          MediaTime{2'000'000}, ovist_protocol::Bytes{bytes.size()}},
          s.dir / name));
      ++seq;
    }
    ok(library::sessions::end_session(library, s.id, UnixMillis{9000}));
    return s.id;
  }

  void run_recovery(library::Library& library) {
    orchestrator::RecoveryInputs in{library, *tx_, &rt_.blocking(), std::make_shared<files::PosixFileOps>(), self_, pc_,
                                    {}, nullptr, {}};
    wait(orchestrator::recovery::run(std::move(in)));
  }
  fs::path library_dir_of(const SessionId& id) {
    return one("SELECT dir FROM sessions WHERE id = '" + id.to_string() + "'");
  }
  std::string stored_moves() { return one("SELECT COUNT(*) FROM session_moves"); }

  TempDir volumes_;
  fs::path shared_ = volumes_.path();
  ps::PcSettings pc_;
  VolumeId a_, b_, c_;
  std::optional<ovist_runtime::broadcast::Sender<DaemonEvent>> tx_;
  std::optional<ovist_runtime::broadcast::Receiver<DaemonEvent>> rx_;
};

// The library names the session on A, and a move to B may have been under way: by what each
// folder holds and whether the move was stored, what stays and which folder the library names.
TEST_F(SessionMoveSettleTest, AStoredMovesCopyGoesOnlyBesideAWholeLibraryFolderAndNothingElseIsTouched) {
  enum class Other { whole_copy, partial_copy, by_hand_on_c };
  struct Case {
    std::string name;
    Folder own;
    Other other;
    bool stored;
    // After the start: what A and the other folder hold, and the volume the library names.
    std::string a, other_now;
    const char* named;
  };
  const std::vector<Case> cases{
      {"whole, beside the move's whole copy", Folder::whole, Other::whole_copy, true, "whole", "missing", "A"},
      {"whole, beside the move's partial copy", Folder::whole, Other::partial_copy, true, "whole", "missing", "A"},
      {"whole, beside a copy by hand elsewhere", Folder::whole, Other::by_hand_on_c, true, "whole", "whole", "A"},
      {"missing segments, beside the move's whole copy", Folder::missing_segments, Other::whole_copy, true,
       "missing segments", "whole", "B"},
      {"missing segments, beside the move's partial copy", Folder::missing_segments, Other::partial_copy, true,
       "missing segments", "missing segments", "A"},
      {"missing segments, beside a copy by hand elsewhere", Folder::missing_segments, Other::by_hand_on_c, true,
       "missing segments", "whole", "A"},
      {"missing, beside the move's whole copy", Folder::missing, Other::whole_copy, true, "missing", "whole", "B"},
      {"missing, beside the move's partial copy", Folder::missing, Other::partial_copy, true, "missing",
       "missing segments", "A"},
      {"missing, beside a copy by hand elsewhere", Folder::missing, Other::by_hand_on_c, true, "missing", "whole", "A"},
      // With no stored move nothing is a move's own: every folder stays, and the library too.
      {"whole, no stored move, a whole copy on B", Folder::whole, Other::whole_copy, false, "whole", "whole", "A"},
      {"whole, no stored move, a partial copy on B", Folder::whole, Other::partial_copy, false, "whole",
       "missing segments", "A"},
      {"whole, no stored move, a copy by hand on C", Folder::whole, Other::by_hand_on_c, false, "whole", "whole", "A"},
      {"missing segments, no stored move, a whole copy on B", Folder::missing_segments, Other::whole_copy, false,
       "missing segments", "whole", "A"},
      {"missing, no stored move, a whole copy on B", Folder::missing, Other::whole_copy, false, "missing", "whole", "A"},
  };
  struct Laid {
    SessionId id;
    fs::path other;
  };
  std::vector<Laid> laid;
  for (const auto& k : cases) {
    const auto id = session_in(lib(), dir_on("A", SessionId::generate()), a_);
    lay_out(dir_on("A", id), k.own);
    const char* at = k.other == Other::by_hand_on_c ? "C" : "B";
    lay_out(dir_on(at, id), k.other == Other::partial_copy ? Folder::missing_segments : Folder::whole);
    if (k.stored) {
      ASSERT_TRUE(ok(library::session_moves::record(lib(), id, dir_on("A", id), dir_on("B", id), b_, UnixMillis{1})));
    }
    laid.push_back({id, dir_on(at, id)});
  }

  run_recovery(lib());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& k = cases[i];
    const auto& [id, other] = laid[i];
    SCOPED_TRACE(k.name);
    EXPECT_EQ(found(dir_on("A", id)), k.a);
    EXPECT_EQ(found(other), k.other_now);
    EXPECT_EQ(library_dir_of(id), dir_on(k.named, id));
    // A removed copy takes its derivative folder with it; a kept one keeps it.
    const auto other_derivatives = other.parent_path().parent_path() / "derivatives" / "sessions" / id.to_string();
    EXPECT_EQ(fs::exists(other_derivatives), k.other_now != "missing");
  }
  EXPECT_EQ(stored_moves(), "0") << "each stored move is settled";
}

// After the switch, the library names the copy on B: the old folder on A goes, however much of it
// the removal had taken, and the move's working folders with it.
TEST_F(SessionMoveSettleTest, TheOldFolderOfASwitchedMoveGoesWhateverIsLeftOfIt) {
  for (const auto left : {Folder::whole, Folder::missing_segments}) {
    const auto id = session_in(lib(), dir_on("B", SessionId::generate()), b_);
    ASSERT_TRUE(ok(library::session_moves::record(lib(), id, dir_on("A", id), dir_on("B", id), b_, UnixMillis{1})));
    lay_out(dir_on("B", id), Folder::whole);
    lay_out(dir_on("A", id), left);
    put_file(part_on("B", id) / "00000000.mp4", "first");
    run_recovery(lib());
    EXPECT_EQ(found(dir_on("B", id)), "whole");
    EXPECT_EQ(found(dir_on("A", id)), "missing");
    EXPECT_FALSE(fs::exists(shared_ / "A" / "derivatives" / "sessions" / id.to_string()));
    EXPECT_FALSE(fs::exists(part_on("B", id)));
    EXPECT_EQ(library_dir_of(id), dir_on("B", id));
  }
}

// Two recorders, a development and a release build, with data folders of their own on one library
// folder, each moving a session to B: the start of one removes its own move's working folder and
// leaves the other's, logging it once.
TEST_F(SessionMoveSettleTest, AnotherRecordersMoveUnderWayInTheSameLibraryFolderIsLeftAlone) {
  TempDir other_data;
  auto other_lock = DataDirLock::acquire(other_data.path());
  ASSERT_TRUE(other_lock);
  auto opened = wait([](const DataDirLock& l, std::shared_ptr<platform::SecretKeyStore> k)
                         -> ovist_runtime::Task<std::optional<library::LibraryResult<library::Library>>> {
    co_return co_await library::Library::open(l, std::move(k), std::make_shared<files::PosixFileOps>());
  }(*other_lock, keys_));
  ASSERT_TRUE(*opened);
  library::Library other = std::move(**opened);

  const auto mine = session_in(lib(), dir_on("A", SessionId::generate()), a_);
  const auto theirs = session_in(other, dir_on("A", SessionId::generate()), a_);
  for (auto [library, id] : {std::pair{&lib(), mine}, std::pair{&other, theirs}}) {
    lay_out(dir_on("A", id), Folder::whole);
    put_file(part_on("B", id) / "00000000.mp4", "first segment");
    ASSERT_TRUE(ok(library::session_moves::record(*library, id, dir_on("A", id), dir_on("B", id), b_, UnixMillis{1})));
  }

  CapturedLog log;
  run_recovery(lib());
  EXPECT_FALSE(fs::exists(part_on("B", mine)));
  EXPECT_EQ(found(part_on("B", theirs)), "missing segments") << "the other recorder's copy under way";
  EXPECT_EQ(found(dir_on("A", theirs)), "whole");
  EXPECT_EQ(log.matching({"INFO", "a session move's working folder that no stored move names is kept",
                          "dir=" + part_on("B", theirs).string()})
                .size(),
            1u);
  auto theirs_stored = wait(library::session_moves::list(other));
  ASSERT_TRUE(theirs_stored);
  EXPECT_EQ(theirs_stored->size(), 1u) << "the other library's move stays stored";
  other.shutdown();
}

}  // namespace
}  // namespace ovist_recorder::testing
