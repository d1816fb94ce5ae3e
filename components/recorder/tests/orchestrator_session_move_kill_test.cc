// A session move between two volume folders stopped dead after its k-th file call or library
// write, for every k: a child process runs the move and ends with _exit at that point, as a kill
// would, or its power is cut there, so that what was not synced is taken back as well; the
// recorder's start-up then runs on what is left. The session must lie whole in exactly one place,
// the library naming it, every segment the bytes it was recorded with (real MP4 segments that
// ffprobe reads), and after a kill a later move must succeed. A move that ran to its end must
// have left the session on its target, also when the power goes right after.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>
#include <string>
#include <vector>

#include "gst_footage.h"
#include "orchestrator_kill_support.h"
#include "orchestrator_transfer_support.h"
#include "recorder/checksum.h"
#include "recorder/derivatives/folders.h"
#include "recorder/fs/path_compare.h"
#include "recorder/library/sessions.h"
#include "recorder/library/settings.h"
#include "orchestrator_seams.h"
#include "recorder/volumes/marker.h"

namespace ovist_recorder::testing {
namespace {

namespace fs = std::filesystem;

constexpr int kMoveEnded = 3;
constexpr int kMoveBroken = 4;
constexpr int kSegmentCount = 3;

class SessionMoveKillTest : public ::testing::Test {
 protected:
  void SetUp() override {
    template_ = tmp_.path() / "template";
    fs::create_directories(template_);
    World w(template_);
    mark_two_volumes(w, template_, a_, b_);
    if (HasFatalFailure()) return;

    session_ = SessionId::generate();
    library::sessions::NewSession s;
    s.id = session_;
    s.device_id = w.stored.device_id;
    s.kind = pl::SessionKind::full;
    // Recorded a minute ago: the start's first upkeep pass runs retention, which must keep it.
    const std::int64_t started = std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch()).count() - 60'000;
    s.started_at = UnixMillis{started};
    s.dir = template_ / "A" / "sessions" / session_.to_string();
    ASSERT_TRUE(make_segments(s.dir, kSegmentCount)) << "gst-launch made no segments";
    ASSERT_TRUE(w.wait(library::sessions::insert_session(*w.lib, s)));
    ASSERT_TRUE(w.wait(library::sessions::set_session_volume(*w.lib, session_, a_)));
    for (int i = 0; i < kSegmentCount; ++i) {
      const auto file = s.dir / fmt::format("{:08}.mp4", i);
      ASSERT_TRUE(w.wait(library::sessions::insert_segment(
          *w.lib,
          pl::SegmentInfo{session_, SegmentSeq{static_cast<std::uint32_t>(i)}, MediaTime{i * 2'000'000ll},
                          MediaTime{2'000'000}, Bytes{fs::file_size(file)}},
          file)));
      sums_[file.filename().string()] = checksum::hash_file_blocking(file).value_or("?");
    }
    ASSERT_TRUE(w.wait(library::sessions::end_session(*w.lib, session_, UnixMillis{started + kSegmentCount * 2000})));
    const auto derivatives = *derivatives::session_folder_of_dir(s.dir, session_);
    fs::create_directories(derivatives / "strips");
    put(derivatives / "strips" / "0.jpg", "strip");
    put(derivatives / "peaks.bin", "peaks");
  }

  // A copy of the template in which every path names the copy's folder.
  fs::path fresh(int k) {
    const auto data = tmp_.path() / fmt::format("k{}", k);
    copy_world(template_, data);
    return data;
  }

  // The move to `to` on a state of its own, to its end, the old folders' removal included: its
  // outcome, true when the session then lies on `to`.
  static bool move_to_end(World& w, orch::Orchestrator& state,
                          ovist_runtime::mpsc::Receiver<orch::OrchestratorMessage>& inbox, const SessionId& session,
                          const VolumeId& to) {
    return w.wait([](orch::Orchestrator* o, ovist_runtime::mpsc::Receiver<orch::OrchestratorMessage>* rx,
                     SessionId id, VolumeId target) -> ovist_runtime::Task<bool> {
      auto started = co_await orch::session_moves::start_move(*o, id, target);
      if (!started) co_return false;
      while (!o->moving_sessions.empty()) {
        auto message = co_await rx->recv();
        if (!message) co_return false;
        co_await orch::handle_message(*o, std::move(*message));
      }
      while (o->removals_under_way->count() > 0) co_await ovist_runtime::time::sleep(std::chrono::milliseconds(1));
      co_return true;
    }(&state, &inbox, session, to));
  }

  // The child: the move from A to B, ended by _exit after event k, or with kMoveEnded.
  [[noreturn]] void move_until_killed(const fs::path& data, int k) {
    work_until_killed(
        data, k,
        [this](World& w, orch::Orchestrator& state, ovist_runtime::mpsc::Receiver<orch::OrchestratorMessage>& inbox) {
          return move_to_end(w, state, inbox, session_, b_);
        },
        kMoveEnded, kMoveBroken);
  }

  // The child: the same move, with the power cut after event k (or right after the move).
  [[noreturn]] void move_until_cut(const fs::path& data, int k, power_cut::Cut cut) {
    work_until_cut(
        data, k, cut,
        [this](World& w, orch::Orchestrator& state, ovist_runtime::mpsc::Receiver<orch::OrchestratorMessage>& inbox) {
          return move_to_end(w, state, inbox, session_, b_);
        },
        kMoveEnded, kMoveBroken);
  }

  // The orchestrator's start over what the child left, as the daemon's start runs it.
  void restart(const fs::path& data) {
    World w(data);
    start_over(w, data, std::make_shared<ovist_runtime::files::PosixFileOps>());
  }

  // Where the library says the session lies, checked whole: every segment there with its bytes,
  // its derivative folder beside it, and nothing of the session on the other volume.
  std::string expect_whole_in_one_place(const fs::path& data) {
    RawDb raw(data / "library.sqlite3");
    const auto id = session_.to_string();
    const fs::path dir = raw.one("SELECT dir FROM sessions WHERE id = '" + id + "'").value_or("");
    const auto volume = raw.one("SELECT volume_id FROM sessions WHERE id = '" + id + "'").value_or("");
    const bool on_a = volume == a_.to_string();
    EXPECT_TRUE(on_a || volume == b_.to_string()) << volume;
    const auto root = data / (on_a ? "A" : "B");
    const auto other = data / (on_a ? "B" : "A");
    EXPECT_TRUE(::ovist_recorder::fs::path_eq(dir, root / "sessions" / id)) << dir;
    const auto paths = raw.column("SELECT path FROM segments WHERE session_id = '" + id + "' ORDER BY seq");
    std::string expected_paths;
    for (int i = 0; i < kSegmentCount; ++i)
      expected_paths += (i ? "," : "") + (dir / fmt::format("{:08}.mp4", i)).string();
    EXPECT_EQ(paths, expected_paths);
    std::map<std::string, std::string> sums;
    for (const auto& e : fs::directory_iterator(dir)) sums[e.path().filename().string()] = checksum::hash_file_blocking(e.path()).value_or("?");
    EXPECT_EQ(sums, sums_);
    const auto derivatives = *derivatives::session_folder_of_dir(dir, session_);
    EXPECT_EQ(slurp(derivatives / "strips" / "0.jpg"), "strip");
    EXPECT_EQ(slurp(derivatives / "peaks.bin"), "peaks");
    for (const auto& left : {other / "sessions" / id, other / "sessions" / (id + ".part"), other / "derivatives" / "sessions" / id,
                             other / "derivatives" / "sessions" / (id + ".part"), root / "sessions" / (id + ".part"),
                             root / "derivatives" / "sessions" / (id + ".part")})
      EXPECT_FALSE(fs::exists(left)) << left;
    EXPECT_EQ(raw.one("PRAGMA integrity_check"), "ok");
    return volume;
  }

  TempDir tmp_;
  fs::path template_;
  VolumeId a_, b_;
  SessionId session_;
  std::map<std::string, std::string> sums_;
};

// The segments in the library's folder of the session are MP4 files a player reads.
void expect_playable(const fs::path& data, const SessionId& session) {
  RawDb raw(data / "library.sqlite3");
  const fs::path dir = raw.one("SELECT dir FROM sessions WHERE id = '" + session.to_string() + "'").value_or("");
  for (int i = 0; i < kSegmentCount; ++i) {
    const auto file = dir / fmt::format("{:08}.mp4", i);
    EXPECT_EQ(run("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 '" + file.string() + "'"), "h264\naac\n")
        << file;
  }
}

TEST_F(SessionMoveKillTest, APowerCutAtAnyPointLeavesTheSessionWholeInOnePlace) {
  for (const auto cut : {power_cut::Cut::forget_names, power_cut::Cut::keep_names}) {
    const auto mode = cut == power_cut::Cut::forget_names ? "forget" : "keep";
    int ended_at = 0;
    fs::path last;
    for (int k = 1; k < 1000 && !ended_at; ++k) {
      SCOPED_TRACE(fmt::format("power cut after event {} ({} names)", k, mode));
      const auto data = tmp_.path() / fmt::format("{}-k{}", mode, k);
      copy_world(template_, data);
      const int code = run_until_killed([&] { move_until_cut(data, k, cut); });
      ASSERT_TRUE(code == 0 || code == kMoveEnded) << "the child ended with " << code;
      if (code == kMoveEnded) ended_at = k;
      restart(data);
      const auto volume = expect_whole_in_one_place(data);
      // A move that ran to its end, "session moved" logged, is not taken back by the power.
      if (code == kMoveEnded) {
        EXPECT_EQ(volume, b_.to_string());
      }
      RawDb raw(data / "library.sqlite3");
      EXPECT_EQ(raw.one("SELECT COUNT(*) FROM session_moves"), "0") << "the start settled the stored move";
      if (HasFailure()) return;
      if (!last.empty()) fs::remove_all(last);
      last = data;
    }
    EXPECT_GT(ended_at, 10) << "the move ran to its end without a cut";
    ASSERT_FALSE(last.empty());
    expect_playable(last, session_);
  }
}

// The order of the calls a whole move makes: the library's switch to the new folder is synced to
// the disk before the first file or folder of the old copy goes, the library synced for the
// switch and for the stored move at the start at least.
TEST_F(SessionMoveKillTest, TheSwitchReachesTheDiskBeforeTheOldCopyLosesAFile) {
  const auto data = fresh(0);
  const auto calls = calls_of(data, [this](World& w, orch::Orchestrator& state,
                                           ovist_runtime::mpsc::Receiver<orch::OrchestratorMessage>& inbox) {
    return move_to_end(w, state, inbox, session_, b_);
  });
  const auto old_dir = (data / "A" / "sessions" / session_.to_string()).string();
  const auto old_derivatives = (data / "A" / "derivatives" / "sessions" / session_.to_string()).string();
  expect_switch_synced_before_loss(
      calls, data, "UPDATE sessions SET dir",
      [&](const std::string& path) { return path.starts_with(old_dir) || path.starts_with(old_derivatives); }, 2);
}

TEST_F(SessionMoveKillTest, AMoveStoppedAtAnyPointLeavesTheSessionWholeInOnePlace) {
  int ended_at = 0;
  fs::path last;
  for (int k = 1; k < 400 && !ended_at; ++k) {
    SCOPED_TRACE(fmt::format("stopped after event {}", k));
    const auto data = fresh(k);
    const int code = run_until_killed([&] { move_until_killed(data, k); });
    ASSERT_TRUE(code == 0 || code == kMoveEnded) << "the child ended with " << code;
    if (code == kMoveEnded) ended_at = k;
    restart(data);
    const auto volume = expect_whole_in_one_place(data);
    if (code == kMoveEnded) {
      EXPECT_EQ(volume, b_.to_string());
    }

    // A later move takes it to the other volume, whole.
    {
      World w(data);
      auto [tx, rx] = ovist_runtime::mpsc::channel<orch::OrchestratorMessage>(orch::kRequestCapacity);
      orch::Orchestrator state(w.deps(data, std::make_shared<ovist_runtime::files::PosixFileOps>()), std::move(tx));
      state.executor = w.rt.executor();
      w.wait(orch::volume_upkeep::refresh(state));
      const auto to = volume == a_.to_string() ? b_ : a_;
      EXPECT_TRUE(move_to_end(w, state, rx, session_, to));
    }
    EXPECT_NE(expect_whole_in_one_place(data), volume);
    if (!HasFailure()) {
      if (!last.empty()) fs::remove_all(last);
      last = data;
    }
  }
  EXPECT_GT(ended_at, 10) << "the move ran to its end without a stop";
  // The segments as the last round left them are still MP4 files a player reads.
  ASSERT_FALSE(last.empty());
  RawDb raw(last / "library.sqlite3");
  const fs::path dir = raw.one("SELECT dir FROM sessions WHERE id = '" + session_.to_string() + "'").value_or("");
  for (int i = 0; i < kSegmentCount; ++i) {
    const auto file = dir / fmt::format("{:08}.mp4", i);
    EXPECT_EQ(run("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 '" + file.string() + "'"), "h264\naac\n")
        << file;
  }
}

}  // namespace
}  // namespace ovist_recorder::testing
