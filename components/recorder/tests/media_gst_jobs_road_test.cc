// A saved replay on the GStreamer backend's runner: the orchestrator's clip road over a fake
// capture whose index holds real sealed segments made by GStreamer, judged by ffprobe.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "engine/index.h"
#include "engine/store.h"
#include "gst_footage.h"
#include "gst_jobs_only.h"
#include "orchestrator_support.h"
#include "recorder/checksum.h"
#include "recorder/media/gst/backend.h"
#include "recorder/media/gst/engine_calls.h"
#include "recorder/media/gst/run_engine_job.h"
#include "orchestrator_seams.h"

namespace ovist_recorder::testing {
namespace {

namespace fs = std::filesystem;
namespace st = ovist_protocol::status;
namespace pl = ovist_protocol::library;
namespace jobs = ovist_protocol::jobs;

// A test first calls recorded() to put real segments and a sealed index on disk, then hands both
// to capturing(), which poses as the running capture the clip road reads from. No capture pipeline
// is started here; messages are pumped by the tests themselves.
class GstRoadTest : public OrchestratorTest {
 protected:
  // A session recorded in the library's sessions folder as `seconds` of real 2 s segments, with
  // its sealed index.
  std::pair<SessionId, std::shared_ptr<ovist_engine::index::SegmentIndex>> recorded(int seconds) {
    // `seconds` should be even: the halving is integer division, so recorded(7) would make three
    // segments and an index that ends at 6 s.
    const auto session = SessionId::generate();
    const auto sessions = data_dir() / "footage" / "sessions";
    const auto folder = ovist_engine::store::session_dir(sessions, session);
    EXPECT_TRUE(make_segments(folder, seconds / 2));
    auto row = new_session(session);
    row.dir = folder.string();
    ok(library::sessions::insert_session(lib(), row));
    auto store = std::make_shared<ovist_engine::store::FolderSegmentStore>(sessions);
    ovist_engine::index::IndexState is;
    is.session_id = session;
    auto index = ovist_engine::index::SegmentIndex::new_shared(std::move(is), store, std::nullopt);
    // Seals in rising order with no gaps. For recorded(8), seq 3 starts at 6'000'000 and lasts
    // 2'000'000, which puts the sealed edge at 8 s; the ranges expected in the tests are counted
    // back from there.
    for (std::uint32_t seq = 0; seq < static_cast<std::uint32_t>(seconds / 2); ++seq) {
      const auto file = ovist_engine::store::segment_file(sessions, {session, ovist_protocol::SegmentSeq{seq}});
      // A missing file is given size 0 because fs::file_size would throw; make_segments has
      // already recorded the failure by then.
      pl::SegmentInfo info{session, ovist_protocol::SegmentSeq{seq}, MediaTime{2'000'000LL * seq}, MediaTime{2'000'000},
                           ovist_protocol::Bytes{fs::exists(file) ? fs::file_size(file) : 0}};
      EXPECT_TRUE(index->seal(info));
    }
    return {session, index};
  }
  // A state on the GStreamer backend whose running capture holds `index`.
  std::unique_ptr<orch::Orchestrator> capturing(const SessionId& session,
                                                std::shared_ptr<ovist_engine::index::SegmentIndex> index) {
    // The default backend is swapped for the GStreamer one while the state is being built, so jobs
    // run on the real runner, using the fixture's blocking pool.
    auto state = loose_state([&](orch::OrchestratorDeps& d) {
      d.backend = std::make_shared<media::gst::GstBackend>(media::gst::GstFacts{}, std::make_shared<JobsOnly>(),
                                                           rt_.blocking());
    });
    auto record = std::make_unique<orch::capture::CaptureRecord>();
    record->session_id = session;
    // The index is shared, not copied: the test keeps its own pointer and can list the same
    // segments that the capture sees.
    record->index = std::move(index);
    state->capture = orch::capture::slots::Running{std::move(record)};
    return state;
  }
};

TEST_F(GstRoadTest, ASavedReplayIsAKeyframeStartedH264AndAacClipThatDecodesCleanly) {
  auto [session, index] = recorded(8);
  auto state = capturing(session, index);

  // Subscribed before the replay is asked for, so that no update announced during the save is
  // missed.
  auto sub = events_.subscribe();
  auto clip = wait(orch::clips::save_replay(*state, pl::ClipOrigin(pl::HotkeyOrigin{5}), 5));
  ASSERT_TRUE(clip) << clip.error().text;
  std::optional<pl::Clip> ready;
  // Events are drained before waiting for a message, because the clip may already be ready and no
  // further message need come. Nothing else handles the messages here, so the job's result takes
  // effect when this loop passes it on.
  for (int i = 0; i < 200 && !ready; ++i) {
    while (auto e = sub.try_next()) {
      // Updates for other clips, and updates for this clip in a state other than ready, are read
      // and dropped.
      if (const auto* u = e->get<st::DaemonEventKinds::ClipUpdated>(); u && u->clip.id == clip->id &&
                                                                         u->clip.state.is<pl::ClipReady>())
        ready = u->clip;
    }
    if (ready) break;
    auto message = next_message();
    ASSERT_TRUE(message);
    wait(orch::handle_message(*state, std::move(*message)));
  }
  ASSERT_TRUE(ready);
  // Asked [3 s, 8 s]: the cut starts on the keyframe at 3 s.
  EXPECT_EQ(ready->range, (pl::MediaRange{MediaTime{3'000'000}, MediaTime{8'000'000}}));
  // The file name joins the clip id and the id of the cut job, so the job id has to be read back
  // from the library.
  const auto file = data_dir() / "footage" / "clips" / (clip->id.to_string() + "-" +
                                                        one("SELECT id FROM jobs WHERE json_extract(spec, '$.type') = 'cut'") + ".mp4");
  ASSERT_TRUE(fs::exists(file)) << file;
  ASSERT_TRUE(ready->size);
  EXPECT_EQ(ready->size->value, fs::file_size(file));
  // Asserted rather than expected, since placements[0] is read below.
  ASSERT_EQ(ready->placements.size(), 1u);
  // Hashes the finished file again, so the stored checksum is compared with the bytes on disk and
  // not with a value from the job.
  auto sum = wait(checksum::hash_file(rt_.blocking(), file, "checksum"));
  ASSERT_TRUE(sum);
  EXPECT_EQ(ready->placements[0].checksum, *sum);

  const auto path = file.string();
  // ffprobe prints one codec per stream in stream order, so this also checks that video comes
  // first and that there are just two streams.
  EXPECT_EQ(run("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 '" + path + "'"), "h264\naac\n");
  // The interval `%+#1` stops reading after the first video packet, so the single "1" says that
  // the clip opens on a keyframe.
  EXPECT_EQ(run("ffprobe -v error -select_streams v -read_intervals %+#1 -show_entries frame=key_frame -of csv=p=0 '" +
                path + "'"),
            "1\n");
  // Decodes the whole file and discards the result. Errors go to stderr, which is folded into the
  // output, so empty text means that nothing was reported.
  EXPECT_EQ(run("ffmpeg -v error -i '" + path + "' -f null - 2>&1"), "");
}


// Runs the same fake capture twice over: first the derivatives that follow a saved clip, then
// those of a sealed segment asked for directly.
TEST_F(GstRoadTest, TheOrchestratorsDerivativeRequestsRunOnTheGstRunner) {
  CapturedLog log;
  auto [session, index] = recorded(8);
  auto state = capturing(session, index);
  auto sub = events_.subscribe();
  std::vector<st::DaemonEventKinds::DerivativesUpdated> updates;
  // Handles the orchestrator's messages until `count` derivative results have been announced.
  auto handle_until = [&](std::size_t count) {
    for (int i = 0; i < 400 && updates.size() < count; ++i) {
      while (auto e = sub.try_next())
        if (const auto* u = e->get<st::DaemonEventKinds::DerivativesUpdated>()) updates.push_back(*u);
      if (updates.size() >= count) break;
      auto message = next_message(std::chrono::seconds(60));
      ASSERT_TRUE(message);
      wait(orch::handle_message(*state, std::move(*message)));
    }
  };

  // A saved clip's strip, storyboard and peaks.
  auto clip = wait(orch::clips::save_replay(*state, pl::ClipOrigin(pl::HotkeyOrigin{5}), 5));
  ASSERT_TRUE(clip) << clip.error().text;
  // The messages of the cut itself pass through here as well; they are handled but do not count
  // towards the three.
  handle_until(3);
  ASSERT_EQ(updates.size(), 3u);
  const jobs::DerivativeOwner clip_owner{jobs::DerivativeOwner::Clip{clip->id}};
  for (const auto& u : updates) EXPECT_EQ(u.owner, clip_owner);
  const auto clip_folder = data_dir() / "footage" / "derivatives" / "clips" / clip->id.to_string();
  EXPECT_TRUE(fs::exists(clip_folder / "filmstrip" / "index.json"));
  EXPECT_TRUE(fs::exists(clip_folder / "storyboard" / "index.vtt"));
  // fs::is_empty throws when the path does not exist, so missing peaks fail the test just as empty
  // ones do.
  EXPECT_FALSE(fs::is_empty(clip_folder / "peaks"));

  // A sealed segment's strip, storyboard and peaks.
  updates.clear();
  // Entry 1 covers [2 s, 4 s]. That gives both the `until` of 4'000'000 and the 00000001 in the
  // file names checked below.
  const auto segment = index->list()[1];
  wait(orch::derivative_runs::segment_sealed(*state, *state, *state, index, segment,
                                             orch::derivative_runs::SegmentDerivativeMode::recording));
  handle_until(3);
  ASSERT_EQ(updates.size(), 3u);
  // Pins the order of the announcements: the strip first and the peaks last.
  EXPECT_EQ(updates[0].kind, jobs::DerivativeKind::filmstrip);
  EXPECT_EQ(updates[0].until, MediaTime{4'000'000});
  EXPECT_EQ(updates[2].kind, jobs::DerivativeKind::peaks);
  const auto session_folder = data_dir() / "footage" / "derivatives" / "sessions" / session.to_string();
  EXPECT_TRUE(fs::exists(session_folder / "filmstrip" / "00000001.jpg"));
  EXPECT_TRUE(fs::exists(session_folder / "storyboard" / "00000001.json"));
  // The message is evaluated only when the check fails, so [0] is not read from an empty list.
  EXPECT_TRUE(log.with("derivative job failed").empty()) << log.with("derivative job failed")[0];
}

}  // namespace
}  // namespace ovist_recorder::testing
