// Two running recorders, each with its own data folder, on one library folder (a shared or
// network folder, or a drive carried from one PC to another), and on one volume: each records,
// starts and restarts beside the other, one removes its own footage by a 1-byte cap and a purge
// of its trash, and neither takes the other's footage in, removes it, or names a file gone.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <set>
#include <thread>

#include "protocol/json.h"
#include "recorder/volumes/marker.h"
#include "recording_program.h"
#include "test_support.h"

namespace ovist_recorder::testing {
namespace {

namespace fs = std::filesystem;
namespace ps = ovist_protocol::settings;
using ovist_protocol::SessionId;
using ovist_protocol::VolumeId;

class SharedLibraryProgram : public RecordingProgram {
 protected:
  // One recorder's running program, parked while the fixture speaks to the other.
  struct Side {
    std::string data_name;
    std::unique_ptr<RecorderProcess> process;
    std::unique_ptr<WsClient> ws;
    int port = -1;
    std::string token;
    std::vector<st::DaemonEvent> events;
  };

  static Side side_named(std::string name) {
    Side side;
    side.data_name = std::move(name);
    return side;
  }

  void TearDown() override {
    ws_.reset();
    process_.reset();
    for (auto* side : {&a_, &b_}) {
      side->ws.reset();
      side->process.reset();
    }
  }

  // The fixture's helpers speak to `side` from now on.
  void use(Side& side) {
    if (current_ == &side) return;
    if (current_) exchange(*current_);
    exchange(side);
    current_ = &side;
    // A fresh connection: the parked one was not read meanwhile.
    if (process_) {
      ws_.reset();
      ws_ = std::make_unique<WsClient>(port_, token_);
      events_.clear();
    }
  }
  void exchange(Side& side) {
    std::swap(data_name_, side.data_name);
    std::swap(process_, side.process);
    std::swap(ws_, side.ws);
    std::swap(port_, side.port);
    std::swap(token_, side.token);
    std::swap(events_, side.events);
  }
  fs::path data_of(const Side& side) const {
    return tmp_.path() / (current_ == &side ? data_name_ : side.data_name);
  }

  // Starts `side`'s program and waits until its start-up has run: a command is answered only
  // once the start-up clean-up and the replay are done.
  void start(Side& side, std::vector<std::string> extra = {}) {
    use(side);
    events_.clear();
    launch(std::move(extra));
    ASSERT_FALSE(HasFatalFailure());
    (void)body(next_id(), R"({"type":"getPcSettings"})");
  }
  void restart(Side& side, std::vector<std::string> extra = {}) {
    use(side);
    stop();
    ASSERT_FALSE(HasFatalFailure());
    start(side, std::move(extra));
  }

  // A full session started; its id once it is live.
  std::optional<SessionId> record() {
    const auto from = events_.size();
    expect_ok(next_id(), R"({"type":"startSession"})");
    const auto live = until([](const auto& e) {
      const auto* s = session_of(e);
      return s && s->kind == pl::SessionKind::full && s->state.template is<pl::LiveSession>();
    }, from);
    if (!live) return std::nullopt;
    return session_of(events_[*live])->id;
  }
  bool sealed(const SessionId& id, std::uint32_t seq) {
    return until([&](const auto& e) {
             const auto* s = segment_of(e);
             return s && s->session_id == id && s->seq.value >= seq;
           }).has_value();
  }
  bool end(const SessionId& id) {
    const auto from = events_.size();
    expect_ok(next_id(), R"({"type":"stopSession"})");
    return until([&](const auto& e) {
             const auto* s = session_of(e);
             return s && s->id == id && !s->state.template is<pl::LiveSession>();
           }, from).has_value();
  }

  void change_pc_settings(const std::function<void(ps::PcSettings&)>& edit) {
    auto got = body(next_id(), R"({"type":"getPcSettings"})");
    const auto* pc = got.get<api::bodies::PcSettings>();
    ASSERT_NE(pc, nullptr);
    auto settings = pc->settings;
    edit(settings);
    expect_ok(next_id(), R"({"type":"updatePcSettings","settings":)" + ovist_protocol::json::to_json(settings) + "}");
  }

  // The sessions `side`'s library names.
  std::set<std::string> sessions_of(const Side& side) {
    RawDb raw(data_of(side) / "library.sqlite3");
    const auto rows = raw.column("SELECT id FROM sessions ORDER BY id");
    std::set<std::string> out;
    for (std::size_t at = 0; at < rows.size();) {
      const auto comma = std::min(rows.find(',', at), rows.size());
      if (comma > at) out.insert(rows.substr(at, comma - at));
      at = comma + 1;
    }
    return out;
  }
  // Every session `side`'s library names is whole on disk: its folder, and each kept segment's
  // file at its size; and no clip names a file that is gone.
  void expect_whole(const Side& side) {
    SCOPED_TRACE(data_of(side).string());
    RawDb raw(data_of(side) / "library.sqlite3");
    for (const auto& id : sessions_of(side)) {
      const auto dir = raw.one("SELECT dir FROM sessions WHERE id = '" + id + "'").value_or("");
      EXPECT_TRUE(fs::is_directory(dir)) << id << " names " << dir;
    }
    const auto segments = raw.rows("SELECT path || ' ' || size FROM segments WHERE dropped_at IS NULL");
    for (std::size_t at = 0; at < segments.size();) {
      const auto lf = std::min(segments.find('\n', at), segments.size());
      const auto line = segments.substr(at, lf - at);
      at = lf + 1;
      if (line.empty()) continue;
      const auto space = line.rfind(' ');
      const fs::path path = line.substr(0, space);
      std::error_code ec;
      EXPECT_EQ(std::to_string(fs::file_size(path, ec)), line.substr(space + 1)) << path;
    }
    const auto files = raw.rows("SELECT file FROM clips WHERE file IS NOT NULL");
    for (std::size_t at = 0; at < files.size();) {
      const auto lf = std::min(files.find('\n', at), files.size());
      const auto file = files.substr(at, lf - at);
      at = lf + 1;
      if (!file.empty()) {
        EXPECT_TRUE(fs::exists(file)) << file;
      }
    }
  }
  std::size_t segment_rows(const Side& side, const SessionId& id) {
    RawDb raw(data_of(side) / "library.sqlite3");
    return std::stoul(raw.one("SELECT COUNT(*) FROM segments WHERE session_id = '" + id.to_string() + "'").value_or("0"));
  }

  // How many lines of the current program's log hold `text`.
  std::size_t logged(std::string_view text) {
    const auto log = process_->out() + process_->err();
    std::size_t n = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }
  static constexpr std::string_view kLeftAlone = "this recorder cannot prove it made; left as they are";

  Side a_ = side_named("data-a");
  Side b_ = side_named("data-b");
  Side* current_ = nullptr;
};

TEST_F(SharedLibraryProgram, TwoRecordersOnOneLibraryFolderLoseNothingAndRemoveOnlyTheirOwn) {
  // B records so slowly that its first segment never seals while A starts beside it.
  start(b_, {"--sim-speed", "0.02"});
  ASSERT_FALSE(HasFatalFailure());
  const auto b_live = record();
  ASSERT_TRUE(b_live);
  const auto b_live_dir = library() / "sessions" / b_live->to_string();
  ASSERT_TRUE(fs::is_directory(b_live_dir));

  start(a_);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(fs::exists(b_live_dir / "index.jsonl")) << "A's start-up leaves B's live capture alone";
  EXPECT_EQ(logged(kLeftAlone), 1u) << process_->err();
  const auto a_first = record();
  ASSERT_TRUE(a_first);
  ASSERT_TRUE(sealed(*a_first, 2));
  ASSERT_TRUE(end(*a_first));
  const auto a_second = record();
  ASSERT_TRUE(a_second);
  ASSERT_TRUE(sealed(*a_second, 1));
  ASSERT_TRUE(end(*a_second));

  // B's capture went on through A's start, and ends whole; B restarts at speed and records a
  // session that ends.
  use(b_);
  EXPECT_TRUE(fs::exists(b_live_dir / "index.jsonl"));
  ASSERT_TRUE(end(*b_live));
  restart(b_);
  ASSERT_FALSE(HasFatalFailure());
  const auto b_ended = record();
  ASSERT_TRUE(b_ended);
  ASSERT_TRUE(sealed(*b_ended, 3));
  ASSERT_TRUE(end(*b_ended));
  const auto b_segments = segment_rows(b_, *b_ended);
  EXPECT_GE(b_segments, 4u);
  restart(b_);
  ASSERT_FALSE(HasFatalFailure());

  // A restarts beside B's ended sessions: none is taken in as A's.
  restart(a_);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(sessions_of(a_), (std::set<std::string>{a_first->to_string(), a_second->to_string()}));
  EXPECT_EQ(sessions_of(b_), (std::set<std::string>{b_live->to_string(), b_ended->to_string()}));

  // A's user caps the library folder's volume at one byte and purges a session from the trash:
  // A removes its own two sessions, and nothing of B's.
  expect_ok(next_id(), R"({"type":"deleteSessions","sessionIds":[")" + a_first->to_string() + R"("]})");
  {
    RawDb raw(data() / "library.sqlite3");
    ASSERT_EQ(raw.exec("UPDATE sessions SET deleted_at = 1 WHERE id = '" + a_first->to_string() + "'"), "");
  }
  change_pc_settings([&](ps::PcSettings& pc) {
    ASSERT_TRUE(pc.disk.volumes && !pc.disk.volumes->empty());
    for (auto& v : *pc.disk.volumes) v.cap_bytes = 1;
  });
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(ovist_runtime::testing::wait_until(
      [&] {
        return sessions_of(a_).empty() && !fs::exists(library() / "sessions" / a_first->to_string()) &&
               !fs::exists(library() / "sessions" / a_second->to_string());
      },
      std::chrono::milliseconds(50)))
      << "A's own sessions go";
  // Another maintenance pass after them.
  const auto from = events_.size();
  ASSERT_TRUE(until([](const auto& e) { return status_of(e) != nullptr; }, from));
  ASSERT_TRUE(until([](const auto& e) { return status_of(e) != nullptr; }, events_.size()));
  restart(a_);
  ASSERT_FALSE(HasFatalFailure());
  restart(b_);
  ASSERT_FALSE(HasFatalFailure());

  EXPECT_TRUE(sessions_of(a_).empty());
  EXPECT_EQ(sessions_of(b_), (std::set<std::string>{b_live->to_string(), b_ended->to_string()}));
  EXPECT_EQ(segment_rows(b_, *b_ended), b_segments);
  expect_whole(a_);
  expect_whole(b_);
}

// B's session download under way and B's finished export in the library folder they share: A's
// start-up clean-up of its own interrupted downloads and given-up exports leaves both alone.
TEST_F(SharedLibraryProgram, AStartLeavesTheOtherRecordersDownloadAndExportsAlone) {
  start(b_);
  ASSERT_FALSE(HasFatalFailure());
  const auto exports = library() / "exports";
  const auto download = exports / (".download-" + ovist_protocol::JobId::generate().to_string());
  const auto piece = download / SessionId::generate().to_string() / "00000000.mp4";
  fs::create_directories(piece.parent_path());
  std::ofstream(piece) << "piece";
  const auto gif = exports / (ovist_protocol::ClipId::generate().to_string() + "-" +
                              ovist_protocol::JobId::generate().to_string() + ".gif");
  std::ofstream(gif) << "gif";

  start(a_);
  ASSERT_FALSE(HasFatalFailure());
  restart(a_);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(fs::exists(piece)) << process_->err();
  EXPECT_TRUE(fs::exists(gif));
  EXPECT_EQ(logged("keeping a session download's working folder that no job of this recorder names"), 1u);
}

// A session folder in the library replaced by a link to a folder elsewhere (another library's
// session, say): no start replays it, and a removal by a cap lets the session leave the library
// without reaching what the link points to.
TEST_F(SharedLibraryProgram, ALinkInTheSessionsFolderIsNeitherTakenInNorFollowedByARemoval) {
  start(a_);
  ASSERT_FALSE(HasFatalFailure());
  const auto id = record();
  ASSERT_TRUE(id);
  ASSERT_TRUE(sealed(*id, 2));
  ASSERT_TRUE(end(*id));
  stop();
  ASSERT_FALSE(HasFatalFailure());
  const auto dir = library() / "sessions" / id->to_string();
  const auto elsewhere = tmp_.path() / "elsewhere" / id->to_string();
  fs::create_directories(elsewhere.parent_path());
  fs::rename(dir, elsewhere);
  fs::create_directory_symlink(elsewhere, dir);
  std::set<fs::path> before;
  for (const auto& entry : fs::directory_iterator(elsewhere)) before.insert(entry.path().filename());

  start(a_);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(logged("a session folder that is a link is not replayed"), 1u) << process_->err();
  change_pc_settings([&](ps::PcSettings& pc) {
    ASSERT_TRUE(pc.disk.volumes && !pc.disk.volumes->empty());
    for (auto& v : *pc.disk.volumes) v.cap_bytes = 1;
  });
  ASSERT_FALSE(HasFatalFailure());
  for (int pass = 0; pass < 2; ++pass)
    ASSERT_TRUE(until([](const auto& e) { return status_of(e) != nullptr; }, events_.size()));
  restart(a_);
  ASSERT_FALSE(HasFatalFailure());

  std::set<fs::path> after;
  for (const auto& entry : fs::directory_iterator(elsewhere)) after.insert(entry.path().filename());
  EXPECT_EQ(after, before);
  EXPECT_TRUE(fs::is_symlink(dir));
  EXPECT_TRUE(sessions_of(a_).empty()) << "the session leaves the library all the same";
}

// A session folder noted as A's own, without its row (a capture stopped between the two), on a
// drive listed as a volume that is away at a start, while a `sessions` folder stands at its bare
// mount point (a recording or a move made it there): the note stays, and the session is taken
// in once the drive is back. A drive that is the record volume is marked again at its bare
// mount point by the first of two starts it is away at; that marker, newer than the note, proves
// nothing at the second.
// A note whose folder's row a power cut lost, on a drive that is away at one or more starts (each
// marking the bare mount point, a record drive's recorded on there): the note stays, whatever the
// markers' times say, and the session is taken in once the drive is back.
TEST_F(SharedLibraryProgram, ANoteOnADriveThatIsAwayIsKeptUntilItsFolderIsBack) {
  enum class Bare {
    // The start marks the bare mount point itself.
    fresh,
    // And its marker is dated two days back (a clock set back, `touch -d`).
    dated_back,
    // An earlier start of an older build marked it, days before the note was made.
    older_start,
  };
  struct Case {
    std::string name;
    pl::VolumeRole role;
    int starts_away;
    // An older note, made before notes kept the marking their folder lay under.
    bool older_note;
    Bare bare;
    // A start away records at the bare mount point.
    bool records_away;
  };
  for (const auto& c : std::vector<Case>{
           {"an overflow drive, an older note", pl::VolumeRole::overflow, 1, true, Bare::fresh, false},
           {"the record drive away at two starts", pl::VolumeRole::record, 2, false, Bare::fresh, false},
           {"the bare marker dated back, recorded on", pl::VolumeRole::record, 2, false, Bare::dated_back, true},
           {"a bare marker from an earlier start", pl::VolumeRole::record, 1, false, Bare::older_start, true}}) {
    static int drives = 0;
    SCOPED_TRACE(c.name);
    const auto drive = tmp_.path() / ("drive-" + std::to_string(++drives)) / "Halvane";
    start(a_);
    ASSERT_FALSE(HasFatalFailure());
    change_pc_settings([&](ps::PcSettings& pc) {
      ASSERT_TRUE(pc.disk.volumes);
      if (c.role == pl::VolumeRole::record)
        for (auto& listed : *pc.disk.volumes) listed.role = pl::VolumeRole::overflow;
      pl::StorageVolume v;
      v.id = VolumeId::generate();
      v.path = drive.string();
      v.label = "Drive";
      v.role = c.role;
      pc.disk.volumes->push_back(v);
    });
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(ovist_runtime::testing::wait_until(
        [&] { return fs::exists(drive / std::string(volumes::kMarkerFile)); }, std::chrono::milliseconds(20)));
    const auto id = record();
    ASSERT_TRUE(id);
    ASSERT_TRUE(sealed(*id, 1));
    ASSERT_TRUE(end(*id));
    stop();
    ASSERT_FALSE(HasFatalFailure());
    const auto dir = drive / "sessions" / id->to_string();
    const auto stamp = slurp(drive / std::string(volumes::kStampFile));
    if (!fs::exists(dir)) {
      fs::create_directories(dir.parent_path());
      fs::rename(library() / "sessions" / id->to_string(), dir);
    }
    {
      RawDb raw(data() / "library.sqlite3");
      ASSERT_EQ(raw.exec("DELETE FROM segments WHERE session_id = '" + id->to_string() + "'"), "");
      ASSERT_EQ(raw.exec("DELETE FROM sessions WHERE id = '" + id->to_string() + "'"), "");
      const std::string noted_at = std::to_string(ovist_protocol::now_ms().value);
      // As this build notes it: under the drive's marking.
      const std::string marked_under = c.older_note ? "NULL" : "'" + stamp + "'";
      ASSERT_EQ(raw.exec("INSERT OR REPLACE INTO own_session_folders (session_id, dir, noted_at, marked_under) VALUES ('" +
                         id->to_string() + "', '" + dir.string() + "', " + (c.older_note ? "NULL" : noted_at) + ", " +
                         marked_under + ")"),
                "");
    }
    const auto away = drive.parent_path() / "away";
    fs::rename(drive, away);
    fs::create_directories(drive / "sessions");
    const auto bare_marker = drive / std::string(volumes::kMarkerFile);
    if (c.bare == Bare::older_start) {
      // An older build's marker: the volume's id alone, written two days before.
      std::ofstream(bare_marker) << slurp(away / std::string(volumes::kMarkerFile));
      ASSERT_EQ(std::system(("touch -d '2 days ago' '" + bare_marker.string() + "'").c_str()), 0);
    }

    for (int i = 0; i < c.starts_away; ++i) {
      start(a_);
      ASSERT_FALSE(HasFatalFailure());
      if (c.records_away && i == 0) {
        const auto bare = record();
        ASSERT_TRUE(bare);
        ASSERT_TRUE(sealed(*bare, 1));
        ASSERT_TRUE(end(*bare));
        EXPECT_TRUE(fs::is_directory(drive / "sessions" / bare->to_string()));
      }
      stop();
      ASSERT_FALSE(HasFatalFailure());
      if (c.role == pl::VolumeRole::record) {
        EXPECT_NE(slurp(drive / std::string(volumes::kStampFile)), stamp)
            << "the bare mount point is never marked as the drive is";
      }
      if (c.bare == Bare::dated_back) {
        ASSERT_EQ(std::system(("touch -d '2 days ago' '" + bare_marker.string() + "'").c_str()), 0);
      }
    }
    {
      RawDb raw(data() / "library.sqlite3");
      EXPECT_EQ(raw.one("SELECT COUNT(*) FROM own_session_folders WHERE session_id = '" + id->to_string() + "'"), "1");
    }

    // The drive is back at its mount point.
    fs::remove_all(drive);
    fs::rename(away, drive);
    start(a_);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(sessions_of(a_).contains(id->to_string())) << process_->err();
    stop();
    ASSERT_FALSE(HasFatalFailure());
  }
}

// Sessions an older start-up took in from folders it did not know (another recorder's): one the
// user purges from the trash leaves the library with its folder untouched, one whose folder its
// owner removed leaves it too, and one left alone stays whole through a 1-byte cap.
TEST_F(SharedLibraryProgram, ASessionFoundInAFolderLeavesWhenPurgedOrGoneAndItsFolderIsNeverTouched) {
  start(a_);
  ASSERT_FALSE(HasFatalFailure());
  std::vector<SessionId> ids;
  for (int i = 0; i < 3; ++i) {
    const auto id = record();
    ASSERT_TRUE(id);
    ASSERT_TRUE(sealed(*id, 1));
    ASSERT_TRUE(end(*id));
    ids.push_back(*id);
  }
  stop();
  ASSERT_FALSE(HasFatalFailure());
  const auto folder = [&](const SessionId& id) { return library() / "sessions" / id.to_string(); };
  const auto listing = [&](const SessionId& id) {
    std::set<fs::path> out;
    for (const auto& entry : fs::directory_iterator(folder(id))) out.insert(entry.path().filename());
    return out;
  };
  // The one whose folder goes was found under the library folder's marking; the others keep
  // none yet, as an older start-up's rows do.
  const auto stamp = slurp(library() / std::string(volumes::kStampFile));
  {
    RawDb raw(data() / "library.sqlite3");
    ASSERT_EQ(raw.exec("UPDATE sessions SET found = 1"), "");
    ASSERT_EQ(raw.exec("UPDATE sessions SET found_under = '" + stamp + "' WHERE id = '" + ids[1].to_string() + "'"), "");
  }
  const auto purged_before = listing(ids[0]);
  const auto kept_before = listing(ids[2]);
  fs::remove_all(folder(ids[1]));

  start(a_);
  ASSERT_FALSE(HasFatalFailure());
  expect_ok(next_id(), R"({"type":"deleteSessions","sessionIds":[")" + ids[0].to_string() + R"("]})");
  {
    RawDb raw(data() / "library.sqlite3");
    ASSERT_EQ(raw.exec("UPDATE sessions SET deleted_at = 1 WHERE id = '" + ids[0].to_string() + "'"), "");
  }
  change_pc_settings([&](ps::PcSettings& pc) {
    ASSERT_TRUE(pc.disk.volumes && !pc.disk.volumes->empty());
    for (auto& v : *pc.disk.volumes) v.cap_bytes = 1;
  });
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(ovist_runtime::testing::wait_until([&] { return sessions_of(a_).size() == 1; },
                                                 std::chrono::milliseconds(50)))
      << process_->err();
  restart(a_);
  ASSERT_FALSE(HasFatalFailure());
  for (int pass = 0; pass < 2; ++pass)
    ASSERT_TRUE(until([](const auto& e) { return status_of(e) != nullptr; }, events_.size()));

  EXPECT_EQ(sessions_of(a_), std::set<std::string>{ids[2].to_string()});
  EXPECT_EQ(listing(ids[0]), purged_before) << "the purged session's folder is not this recorder's to remove";
  EXPECT_EQ(listing(ids[2]), kept_before);
  EXPECT_FALSE(fs::exists(folder(ids[1])));
  RawDb raw(data() / "library.sqlite3");
  EXPECT_EQ(raw.one("SELECT found_under FROM sessions WHERE id = '" + ids[2].to_string() + "'"), stamp)
      << "a found session whose folder is seen keeps the marking it lies under";
}

// A session an older start-up found, its library folder away at a start that records at the
// bare path: the start's own marker there proves nothing, the row stays listed through the
// maintenance, and the session is whole once the folder is back.
TEST_F(SharedLibraryProgram, AFoundSessionWhoseFolderIsAwayStaysListedAndIsThereWhenItIsBack) {
  start(a_);
  ASSERT_FALSE(HasFatalFailure());
  const auto id = record();
  ASSERT_TRUE(id);
  ASSERT_TRUE(sealed(*id, 1));
  ASSERT_TRUE(end(*id));
  stop();
  ASSERT_FALSE(HasFatalFailure());
  {
    RawDb raw(data() / "library.sqlite3");
    ASSERT_EQ(raw.exec("UPDATE sessions SET found = 1 WHERE id = '" + id->to_string() + "'"), "");
  }
  // A start with the folder there: the row keeps the marking it was found under.
  start(a_);
  ASSERT_FALSE(HasFatalFailure());
  stop();
  ASSERT_FALSE(HasFatalFailure());
  const auto away = tmp_.path() / "lib-away";
  fs::rename(library(), away);

  start(a_);
  ASSERT_FALSE(HasFatalFailure());
  const auto bare = record();
  ASSERT_TRUE(bare);
  ASSERT_TRUE(sealed(*bare, 1));
  ASSERT_TRUE(end(*bare));
  ASSERT_TRUE(fs::is_directory(library() / "sessions" / bare->to_string()));
  // Retention runs on the 5-second maintenance tick: the row went 8 s after such a recording.
  std::this_thread::sleep_for(std::chrono::seconds(12));
  EXPECT_TRUE(sessions_of(a_).contains(id->to_string())) << process_->err();
  stop();
  ASSERT_FALSE(HasFatalFailure());

  fs::remove_all(library());
  fs::rename(away, library());
  start(a_);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(sessions_of(a_).contains(id->to_string())) << process_->err();
  RawDb raw(data() / "library.sqlite3");
  EXPECT_EQ(raw.one("SELECT found FROM sessions WHERE id = '" + id->to_string() + "'"), "1");
}

// A volume A recorded on, then listed by B with a 1-byte cap: B neither takes A's session in nor
// removes it, through its start-ups and its maintenance.
TEST_F(SharedLibraryProgram, AVolumeOneRecordedOnAndTheOtherListsLosesNothing) {
  const auto volume_dir = tmp_.path() / "drive" / "Halvane";
  start(a_);
  ASSERT_FALSE(HasFatalFailure());
  const VolumeId drive = VolumeId::generate();
  change_pc_settings([&](ps::PcSettings& pc) {
    ASSERT_TRUE(pc.disk.volumes && !pc.disk.volumes->empty());
    for (auto& v : *pc.disk.volumes) v.role = pl::VolumeRole::overflow;
    pl::StorageVolume v;
    v.id = drive;
    v.path = volume_dir.string();
    v.label = "Drive";
    v.role = pl::VolumeRole::record;
    pc.disk.volumes->push_back(v);
  });
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(ovist_runtime::testing::wait_until(
      [&] { return fs::exists(volume_dir / std::string(volumes::kMarkerFile)); }, std::chrono::milliseconds(20)));
  const auto a_session = record();
  ASSERT_TRUE(a_session);
  ASSERT_TRUE(sealed(*a_session, 2));
  ASSERT_TRUE(end(*a_session));
  const auto a_dir = volume_dir / "sessions" / a_session->to_string();
  ASSERT_TRUE(fs::is_directory(a_dir));
  const auto a_segments = segment_rows(a_, *a_session);

  // B lists the drive, by the id its marker holds, capped at one byte; then restarts.
  start(b_);
  ASSERT_FALSE(HasFatalFailure());
  ovist_runtime::files::PosixFileOps posix;
  const auto marker = volumes::read_marker(posix, volume_dir);
  ASSERT_TRUE(marker && *marker);
  change_pc_settings([&](ps::PcSettings& pc) {
    ASSERT_TRUE(pc.disk.volumes);
    pl::StorageVolume v;
    v.id = **marker;
    v.path = volume_dir.string();
    v.label = "Drive";
    v.cap_bytes = 1;
    v.role = pl::VolumeRole::overflow;
    pc.disk.volumes->push_back(v);
  });
  ASSERT_FALSE(HasFatalFailure());
  restart(b_);
  ASSERT_FALSE(HasFatalFailure());
  for (int pass = 0; pass < 2; ++pass)
    ASSERT_TRUE(until([](const auto& e) { return status_of(e) != nullptr; }, events_.size()));
  EXPECT_TRUE(sessions_of(b_).empty()) << "A's session is not taken in as B's";

  restart(a_);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(sessions_of(a_), std::set<std::string>{a_session->to_string()});
  EXPECT_EQ(segment_rows(a_, *a_session), a_segments);
  expect_whole(a_);
  expect_whole(b_);
}

}  // namespace
}  // namespace ovist_recorder::testing
