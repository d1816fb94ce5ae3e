// The start-up replay of the segment journals and the cuts' final files: what the library lacks
// is named again, what it names and the journal evicted is dropped, and what the journal and the
// disk disagree on is logged once and kept. Real journals written by the segment index, a real
// library file.
#include "recorder/library/journal_replay.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <tuple>

#include "engine/index.h"
#include "engine/store.h"
#include "library_ops_support.h"
#include "protocol/jobs/job.h"
#include "protocol/library/segment_journal.h"
#include "recorder/library/clips.h"
#include "recorder/library/jobs.h"
#include "recorder/library/sessions.h"
#include "support/captured_log.h"
#include "temp_dir.h"

namespace ovist_recorder::testing {
namespace {

namespace fs = std::filesystem;
using ovist_runtime::testing::CapturedLog;

constexpr std::int64_t kJournalSegmentUs = 2'000'000;

// Every file below `root` with its bytes.
std::map<std::string, std::string> files_in(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out[fs::relative(e.path(), root).string()] = slurp(e.path());
  return out;
}

class JournalReplayTest : public LibraryOpsTest {
 protected:
  fs::path root() const { return data_dir() / "A"; }
  fs::path dir_of(const SessionId& id) const { return root() / "sessions" / id.to_string(); }

  // A session folder on A whose journal seals `count` segments of `bytes` each (the files
  // written), then evicts `evicted` of them (their files left, as a crash before the deletion
  // does). Noted as this recorder's own first, as a capture's start notes it, unless `own` is
  // false: another recorder's folder on the same library folder.
  SessionId journaled(int count, std::vector<std::uint32_t> evicted = {}, std::uint64_t bytes = 5, bool own = true) {
    const auto id = SessionId::generate();
    if (own) ok(library::sessions::note_own_folder(lib(), id, dir_of(id)));
    auto store = std::make_shared<ovist_engine::store::FolderSegmentStore>(root() / "sessions",
                                                                           std::make_shared<ovist_runtime::files::PosixFileOps>());
    auto index = ovist_engine::index::create_session(store, id, std::nullopt);
    EXPECT_TRUE(index.has_value());
    for (int i = 0; i < count; ++i) {
      const auto info = segment(id, i, bytes);
      put(store->path(ovist_engine::SegmentKey{id, info.seq}), std::string(bytes, 'x'));
      EXPECT_TRUE((*index)->seal(info).has_value());
    }
    if (!evicted.empty()) {
      // The journal's eviction lines, as a retention writes them.
      std::string lines;
      for (auto seq : evicted) lines += pl::journal_line(pl::Record{pl::EvictedRecord{SegmentSeq{seq}}});
      std::ofstream(dir_of(id) / "index.jsonl", std::ios::app) << lines;
    }
    return id;
  }
  pl::SegmentInfo segment(const SessionId& id, int i, std::uint64_t bytes = 5) const {
    return pl::SegmentInfo{id, SegmentSeq{static_cast<std::uint32_t>(i)}, MediaTime{i * kJournalSegmentUs}, MediaTime{kJournalSegmentUs},
                           Bytes{bytes}};
  }
  // The library's rows of the first `count` segments, as the capture stored them.
  void known(const SessionId& id, int count) {
    auto s = new_session(id);
    s.dir = dir_of(id);
    ok(library::sessions::insert_session(lib(), s));
    for (int i = 0; i < count; ++i)
      ok(library::sessions::insert_segment(lib(), segment(id, i), dir_of(id) / fmt::format("{:08}.mp4", i)));
  }
  library::JournalReplay replay() {
    std::vector<pl::StorageVolume> volumes(1);
    volumes[0].id = volume_;
    volumes[0].path = root().string();
    return ok(library::replay_journals(lib(), {root()}, volumes, self_, UnixMillis{50'000}));
  }
  std::string segments_of(const SessionId& id) {
    RawDb raw(db_path());
    return raw.column("SELECT seq || ':' || size || ':' || (dropped_at IS NOT NULL) FROM segments WHERE session_id = '" +
                      id.to_string() + "' ORDER BY seq");
  }

  VolumeId volume_ = VolumeId::generate();
};

TEST_F(JournalReplayTest, SealedSegmentsTheLibraryLacksAreAddedAtTheirJournaledSize) {
  const auto id = journaled(4);
  known(id, 1);  // the rows of the last three were lost with the cut
  CapturedLog log;
  EXPECT_EQ(replay().sessions, std::vector{id});
  EXPECT_EQ(segments_of(id), "0:5:0,1:5:0,2:5:0,3:5:0");
  EXPECT_EQ(one("SELECT path FROM segments WHERE seq = 3"), (dir_of(id) / "00000003.mp4").string());
  EXPECT_EQ(one("SELECT sealed_until FROM sessions"), std::to_string(4 * kJournalSegmentUs));
  EXPECT_EQ(log.matching({"added sealed segments the library lacked", "seqs=1,2,3"}).size(), 1u);

  // Replayed again, nothing changes.
  EXPECT_EQ(replay(), library::JournalReplay{});
  EXPECT_EQ(segments_of(id), "0:5:0,1:5:0,2:5:0,3:5:0");
}

TEST_F(JournalReplayTest, AFolderOfASessionTheLibraryDoesNotKnowIsAdoptedAsEnded) {
  const auto id = journaled(3);
  EXPECT_EQ(replay().sessions, std::vector{id});
  auto got = ok(library::sessions::get_listed_session(lib(), id));
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->state.is<pl::LiveSession>());
  EXPECT_EQ(got->kind, pl::SessionKind::full);
  EXPECT_EQ(one("SELECT dir FROM sessions"), dir_of(id).string());
  EXPECT_EQ(one("SELECT volume_id FROM sessions"), volume_.to_string());
  EXPECT_EQ(one("SELECT device_id FROM sessions"), self_.to_string());
  EXPECT_EQ(segments_of(id), "0:5:0,1:5:0,2:5:0");
  // Its times come from the journal's last change and the length it seals.
  EXPECT_EQ(std::stoll(one("SELECT ended_at - started_at FROM sessions")), 3 * kJournalSegmentUs / 1000);
}

TEST_F(JournalReplayTest, RowsOfSegmentsTheJournalEvictedAreDropped) {
  const auto id = journaled(3, {0});
  known(id, 3);
  CapturedLog log;
  (void)replay();
  EXPECT_EQ(segments_of(id), "0:5:1,1:5:0,2:5:0");
  EXPECT_EQ(log.matching({"dropped segments the journal had evicted", "seqs=0"}).size(), 1u);
  // A buffer's folder, unknown, comes back as a buffer.
  const auto buffer = journaled(3, {0, 1});
  (void)replay();
  EXPECT_EQ(one("SELECT kind FROM sessions WHERE id = '" + buffer.to_string() + "'"), "buffer");
  EXPECT_EQ(segments_of(buffer), "2:5:0");
}

// What the journal, the disk and the library disagree on is said once and kept.
TEST_F(JournalReplayTest, DisagreementsAreLoggedOnceAndKept) {
  struct Case {
    std::string name;
    std::function<void(const SessionId&)> spoil;
    std::string segments;
    std::vector<std::string> logged;
  };
  const std::vector<Case> cases{
      {"a sealed file is gone", [&](const SessionId& id) { fs::remove(dir_of(id) / "00000002.mp4"); }, "0:5:0,1:5:0",
       {"a session's journal and disk disagree", "not_on_disk=2"}},
      {"a sealed file has another size", [&](const SessionId& id) { put(dir_of(id) / "00000001.mp4", "shorter"); },
       "0:5:0,2:5:0", {"a session's journal and disk disagree", "not_on_disk=1"}},
      {"a row the journal never sealed",
       [&](const SessionId& id) {
         ok(library::sessions::insert_segment(lib(), segment(id, 7), dir_of(id) / "00000007.mp4"));
       },
       "0:5:0,1:5:0,2:5:0,7:5:0", {"a session's journal and disk disagree", "not_in_journal=7"}},
      {"the journal is unreadable",
       [&](const SessionId& id) { std::ofstream(dir_of(id) / "index.jsonl", std::ios::app) << "{not json\n"; }, "0:5:0",
       {"cannot replay a session journal; the folder stays as it is"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto id = journaled(3);
    known(id, 1);
    c.spoil(id);
    const auto before = files_in(dir_of(id));
    CapturedLog log;
    (void)replay();
    (void)replay();
    EXPECT_EQ(segments_of(id), c.segments);
    auto parts = c.logged;
    parts.push_back(id.to_string());
    std::size_t found = 0;
    for (const auto& line : log.lines()) {
      bool all = true;
      for (const auto& p : parts) all = all && line.find(p) != std::string::npos;
      found += all;
    }
    EXPECT_EQ(found, 2u) << "once a start";
    EXPECT_EQ(files_in(dir_of(id)), before) << "nothing deleted";
  }
}

// A clip whose cut had renamed its whole output into place when the power went, its ready row
// lost, is ready again with that file; one whose cut never finished stays failed.
TEST_F(JournalReplayTest, AClipWhoseCutFinishedIsTakenBackAsReady) {
  const auto session = journaled(2);
  known(session, 2);
  auto clip_with = [&](bool output, const char* extension) {
    pl::Clip c;
    c.id = ClipId::generate();
    c.session_id = session;
    c.range = pl::MediaRange{MediaTime{0}, MediaTime{kJournalSegmentUs}};
    c.title = "Clip";
    c.created_at = UnixMillis{2000};
    c.origin = pl::ClipOrigin{pl::HotkeyOrigin{30}};
    c.state = pl::ClipState{pl::ClipFailed{"interrupted by a daemon restart"}};
    c.recorded_on = self_;
    ok(library::clips::insert_clip(lib(), c));
    const ovist_protocol::jobs::Job job{ovist_protocol::JobId::generate(),
                        ovist_protocol::jobs::JobSpec(ovist_protocol::jobs::JobSpecKinds::Cut{session, c.range, ovist_protocol::jobs::CutPrecision::keyframe, c.id}),
                        ovist_protocol::jobs::Placement(ovist_protocol::jobs::PlacementKinds::Local{}),
                        ovist_protocol::jobs::JobState(ovist_protocol::jobs::JobState::Failed{"interrupted by a daemon restart"}), UnixMillis{3000},
                        UnixMillis{3000}};
    ok(library::jobs::insert_job(lib(), job));
    const auto file = root() / "clips" / fmt::format("{}-{}.{}", c.id.to_string(), job.id.to_string(), extension);
    if (output) put(file, "whole clip");
    else put(file.string() + ".part", "half");
    return std::tuple{c.id, job.id, file};
  };
  const auto [saved, saved_job, file] = clip_with(true, "mp4");
  const auto [lost, lost_job, never] = clip_with(false, "mp4");
  // The simulated backend names its cuts ".sim".
  const auto [simulated, simulated_job, simulated_file] = clip_with(true, "sim");
  const auto [simulated_lost, simulated_lost_job, simulated_never] = clip_with(false, "sim");
  CapturedLog log;
  auto taken = replay().clips;
  std::sort(taken.begin(), taken.end());
  auto want = std::vector{saved, simulated};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(taken, want);
  auto sim_row = ok(library::clips::get_clip(lib(), simulated));
  ASSERT_TRUE(sim_row);
  EXPECT_TRUE(sim_row->clip.state.is<pl::ClipReady>());
  EXPECT_EQ(sim_row->file, simulated_file);
  auto sim_failed = ok(library::clips::get_clip(lib(), simulated_lost));
  ASSERT_TRUE(sim_failed);
  EXPECT_TRUE(sim_failed->clip.state.is<pl::ClipFailed>());

  auto row = ok(library::clips::get_clip(lib(), saved));
  ASSERT_TRUE(row);
  EXPECT_TRUE(row->clip.state.is<pl::ClipReady>());
  EXPECT_EQ(row->file, file);
  EXPECT_EQ(row->clip.size, Bytes{10});
  ASSERT_EQ(row->clip.placements.size(), 1u);
  EXPECT_EQ(row->clip.placements[0].location, pl::PlacementLocation::device(self_, volume_));
  EXPECT_EQ(row->clip.placements[0].state, pl::PlacementState::present);
  EXPECT_EQ(one("SELECT json_extract(state, '$.type') FROM jobs WHERE id = '" + saved_job.to_string() + "'"), "done");
  EXPECT_EQ(log.matching({"took back a clip whose cut had finished", saved.to_string()}).size(), 1u);

  auto failed = ok(library::clips::get_clip(lib(), lost));
  ASSERT_TRUE(failed);
  EXPECT_TRUE(failed->clip.state.is<pl::ClipFailed>());
  EXPECT_FALSE(failed->file);
  EXPECT_TRUE(fs::exists(never.string() + ".part")) << "kept";
}

// Only footage is adopted, and a session on its way out is never taken back; while the library
// still names a session whose journal was marked removed, the mark is read as its journal.
TEST_F(JournalReplayTest, WhatTheReplayAdoptsAndWhatItNeverTakesBack) {
  const auto mark_removed = [&](const SessionId& id) {
    fs::rename(dir_of(id) / "index.jsonl", dir_of(id) / library::kRemovedJournalName);
  };
  struct Case {
    const char* name;
    std::function<SessionId()> make;
    bool adopted;
    std::string segments;  // the session's rows after the replay
  };
  const Case cases[] = {
      {"a journal that seals nothing", [&] { return journaled(0); }, false, ""},
      {"sealed segments none of whose files is whole",
       [&] {
         const auto id = journaled(2);
         fs::remove(dir_of(id) / "00000000.mp4");
         std::ofstream(dir_of(id) / "00000001.mp4", std::ios::trunc) << "x";
         return id;
       },
       false, ""},
      {"one whole segment of two",
       [&] {
         const auto id = journaled(2);
         fs::remove(dir_of(id) / "00000000.mp4");
         return id;
       },
       true, "1:5:0"},
      {"a journal marked removed, the session's row gone",
       [&] {
         const auto id = journaled(3);
         mark_removed(id);
         return id;
       },
       false, ""},
      {"another recorder's folder, its footage whole", [&] { return journaled(2, {}, 5, false); }, false, ""},
      {"another recorder's folder, its last line being written",
       [&] {
         const auto id = journaled(1, {}, 5, false);
         std::ofstream(dir_of(id) / "index.jsonl", std::ios::app) << R"({"type":"sealed","segm)";
         return id;
       },
       false, ""},
      {"a folder noted as this recorder's own at another path",
       [&] {
         const auto id = journaled(2, {}, 5, false);
         ok(library::sessions::note_own_folder(lib(), id, data_dir() / "elsewhere" / id.to_string()));
         return id;
       },
       false, ""},
      {"a journal marked removed, the session's row still there",
       [&] {
         const auto id = journaled(3);
         known(id, 1);
         mark_removed(id);
         return id;
       },
       true, "0:5:0,1:5:0,2:5:0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto id = c.make();
    const auto before = files_in(dir_of(id));
    const auto replayed = replay();
    EXPECT_EQ(one("SELECT COUNT(*) FROM sessions WHERE id = '" + id.to_string() + "'"), c.adopted ? "1" : "0");
    EXPECT_EQ(segments_of(id), c.segments);
    EXPECT_EQ(std::count(replayed.sessions.begin(), replayed.sessions.end(), id), c.adopted ? 1 : 0);
    EXPECT_EQ(files_in(dir_of(id)), before) << "the replay removes nothing";
  }
}

}  // namespace
}  // namespace ovist_recorder::testing
