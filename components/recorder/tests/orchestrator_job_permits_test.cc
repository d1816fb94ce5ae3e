// Job permits and the order of media work on the backend twin, whose jobs run until the test
// ends them: a cut starts while thumbnails, exports and derivatives of earlier clips hold every
// permit they may hold, each lane stays bounded and in arrival order, and derivative work waits
// for the cuts and then runs clip work before session work, each queue in arrival order.
#include <gtest/gtest.h>

#include <fstream>

#include "orchestrator_clips_cut_support.h"
#include "recorder/library/clips.h"
#include "recorder/library/jobs.h"
#include "orchestrator_seams.h"

namespace ovist_recorder::testing {
namespace {

namespace fs = std::filesystem;
namespace orch_clips = ::ovist_recorder::orchestrator::clips;
namespace od = ::ovist_recorder::orchestrator::derivative_runs;
using Owner = jobs::DerivativeOwner;

bool is_cut(const media::JobRequest& r) {
  return r.job && (std::holds_alternative<media::MediaJobs::CutFromSegments>(*r.job) ||
                   std::holds_alternative<media::MediaJobs::CutFromFile>(*r.job));
}
// A job of the derivative queues: a derivative that is not a clip's pick thumbnail.
bool is_queued_derivative(const media::JobRequest& r) {
  return r.job && std::holds_alternative<media::MediaJobs::MakeDerivative>(*r.job) &&
         !r.spec.get<jobs::JobSpecKinds::PickThumbnail>();
}

class JobPermitsTest : public FakeCaptureTest {
 protected:
  // A state over the backend twin with 2 s segments and the default two permits.
  void make_twin_state() {
    state_ = loose_state();
    state_->settings.capture.segment = secs(2);
    store_ = std::make_shared<ovist_engine::store::FolderSegmentStore>(footage() / "sessions");
  }

  jobs::Job stored_job(jobs::JobSpec spec) {
    jobs::Job j;
    j.id = ovist_protocol::JobId::generate();
    j.spec = std::move(spec);
    j.created_at = j.updated_at = ovist_protocol::now_ms();
    ok(library::jobs::insert_job(lib(), j));
    return j;
  }
  // An export job of `clip`, spawned: it runs on the twin until the test ends it.
  jobs::Job spawn_export(const pl::Clip& clip) {
    auto j = stored_job(jobs::JobSpec(jobs::JobSpecKinds::Export{}));
    orch_clips::spawn_job(*state_, *state_, j, media::JobRequest{}, orch::clips::ClipJobKind::export_,
                          orch::clips::JobTarget(clip.id), {});
    return j;
  }
  // A ready clip of `session` whose file lies in the record volume's clips folder.
  std::pair<pl::Clip, fs::path> ready_clip(const SessionId& session) {
    auto clip = make_clip(session);
    clip.range = pl::MediaRange{secs(0), secs(4)};
    ok(library::clips::insert_clip(lib(), clip));
    const auto file = footage() / "clips" / (clip.id.to_string() + ".mp4");
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "clip";
    ok(library::clips::set_clip_file(lib(), clip.id, file));
    return {clip, file};
  }

  // Hands the state's messages to the handler until `done` holds.
  template <class F>
  void handle_until(F&& done) {
    ASSERT_TRUE(pump_until(std::forward<F>(done)));
  }
  bool started(const ovist_protocol::JobId& id) {
    const auto it = state_->jobs.find(id);
    return it != state_->jobs.end() && it->second.started_at.has_value();
  }
  // Ends the oldest twin job that `match` accepts with `outcome`.
  template <class F>
  void finish(F&& match, media::MediaResult<media::JobOutput> outcome) {
    auto job = backend_->take_job_if(std::forward<F>(match));
    ASSERT_TRUE(job);
    (void)job->finish.send(std::move(outcome));
  }
  static media::MediaResult<media::JobOutput> released() {
    return std::unexpected(media::MediaError{media::MediaError::Kind::other, "released"});
  }
  // The running derivative as "clip <n> filmstrip" (n: its clip's place in `order`) or "session
  // peaks"; "none" when the slot is empty.
  std::string running_derivative(const std::vector<ClipId>& order) {
    const auto& running = state_->derivatives.running;
    if (!running) return "none";
    std::string owner = "session";
    if (const auto* c = running->owner.get<Owner::Clip>())
      owner = "clip " + std::to_string(std::find(order.begin(), order.end(), c->clip_id) - order.begin());
    return owner + " " + std::string(ovist_protocol::json::enum_name(running->kind));
  }
  // Ends the running derivative and hands over its outcome; the next one starts in the handler.
  void finish_running_derivative() {
    const auto ticket = state_->derivatives.running->ticket;
    finish(is_queued_derivative, released());
    handle_until([&] { return !state_->derivatives.running || state_->derivatives.running->ticket != ticket; });
  }
};

// The shape of a save while earlier clips are still being worked on: clip A's pick thumbnail and
// export hold both permits, its strip sheet runs, and a recorded segment has queued its own
// derivatives. The cut of the new save starts at once; the derivatives of A's strip do not start
// another one while the cut runs, and after it the clip work of A, then of the new clip, then
// the session's work run, each in the order it was queued.
TEST_F(JobPermitsTest, ACutStartsWhileEarlierClipsHoldEveryPermitAndDerivativesFollowInOrder) {
  make_twin_state();
  const auto session = begin_capture();
  seal_span(session, secs(0), secs(10));
  auto [a, a_file] = ready_clip(session);

  auto thumbnail = wait(orch_clips::queue_thumbnail(*state_, a, a_file, jobs::ThumbnailPick{}));
  ASSERT_TRUE(thumbnail);
  const auto a_export = spawn_export(a);
  od::start_clip_derivatives(*state_, *state_, *state_, a, a_file);
  const pl::SegmentInfo last{session, SegmentSeq{4}, secs(8), secs(2), Bytes{1}};
  wait(od::segment_sealed(*state_, *state_, *state_, indexes_.at(session), last, od::SegmentDerivativeMode::recording));
  ASSERT_EQ(state_->derivatives.sessions.size(), 3u);
  ASSERT_TRUE(eventually_holds([&] { return backend_->jobs_started() == 3; }));
  handle_until([&] { return started(thumbnail->id) && started(a_export.id); });
  ASSERT_EQ(state_->job_permits->available(orch::clips::ClipJobKind::thumbnail), 0u);

  auto saved = wait(orch_clips::save_replay(*state_, pl::ClipOrigin(pl::HotkeyOrigin{6}), 6));
  ASSERT_TRUE(saved);
  const auto cut = std::find_if(state_->jobs.begin(), state_->jobs.end(),
                                [](const auto& e) { return e.second.kind == orch::clips::ClipJobKind::cut; });
  ASSERT_NE(cut, state_->jobs.end());
  const auto cut_id = cut->first;
  handle_until([&] { return started(cut_id); });
  EXPECT_TRUE(eventually_holds([&] { return backend_->jobs_started() == 4; }));
  EXPECT_EQ(backend_->jobs_ended(), 0u);

  const std::vector<ClipId> order{a.id, saved->id};
  EXPECT_EQ(running_derivative(order), "clip 0 filmstrip");
  finish_running_derivative();
  EXPECT_EQ(running_derivative(order), "none") << "a derivative started while a cut ran";
  EXPECT_EQ(state_->derivatives.clips.size(), 2u);

  const auto cut_file = footage() / "clips" / "cut.mp4";
  std::ofstream(cut_file) << "cut";
  finish(is_cut, media::JobOutput(media::JobOutputs::Cut{cut_file, pl::MediaRange{secs(4), secs(10)}, 3}));
  handle_until([&] { return !state_->jobs.contains(cut_id) && state_->derivatives.running; });

  std::vector<std::string> ran;
  while (state_->derivatives.running) {
    ran.push_back(running_derivative(order));
    finish_running_derivative();
  }
  const std::vector<std::string> expected{"clip 0 storyboard", "clip 0 peaks",       "clip 1 filmstrip",
                                          "clip 1 storyboard", "clip 1 peaks",       "session filmstrip",
                                          "session storyboard", "session peaks"};
  EXPECT_EQ(ran, expected);
}

// Both ways a cut is queued (from the session's segments, and from a clip's file for a re-cut)
// take a permit of the cut lane, never one that two exports hold.
TEST_F(JobPermitsTest, CutsOfBothSourcesStartPastTwoRunningExports) {
  make_twin_state();
  const auto session = begin_capture();
  seal_span(session, secs(0), secs(10));
  auto [a, a_file] = ready_clip(session);
  const auto first = spawn_export(a);
  const auto second = spawn_export(a);
  handle_until([&] { return started(first.id) && started(second.id); });

  auto from_segments = wait(orch_clips::queue_cut(*state_, a, jobs::CutPrecision::keyframe));
  ASSERT_TRUE(from_segments);
  auto recut = a;
  recut.range = pl::MediaRange{secs(1), secs(3)};
  auto from_file = wait(orch_clips::queue_cut_from_clip(*state_, recut, a_file, secs(0), jobs::CutPrecision::keyframe));
  ASSERT_TRUE(from_file);
  handle_until([&] { return started(from_segments->id) && started(from_file->id); });
  EXPECT_EQ(backend_->jobs_ended(), 0u);
}

// Each lane holds two permits and hands them out in arrival order: with three cuts and three
// exports spawned, two of each run; an ending export lets the third export in, not the third cut.
TEST_F(JobPermitsTest, EachLaneRunsTwoAndLetsInOnlyItsOwnNext) {
  make_twin_state();
  const auto session = begin_capture();
  auto [a, a_file] = ready_clip(session);
  std::vector<jobs::Job> cuts, exports;
  for (int i = 0; i < 3; ++i) {
    const jobs::JobSpecKinds::Cut spec{session, a.range, jobs::CutPrecision::keyframe, a.id};
    cuts.push_back(stored_job(jobs::JobSpec(spec)));
    media::JobRequest work;
    work.job = media::MediaJob(media::MediaJobs::CutFromFile{a_file, secs(0), a.range, jobs::CutPrecision::keyframe,
                                                             footage() / "clips" / ("cut-" + std::to_string(i))});
    orch_clips::spawn_job(*state_, *state_, cuts.back(), std::move(work), orch::clips::ClipJobKind::cut, orch::clips::JobTarget(a.id),
                          {});
    exports.push_back(spawn_export(a));
  }
  handle_until([&] {
    return started(cuts[0].id) && started(cuts[1].id) && started(exports[0].id) && started(exports[1].id);
  });
  ASSERT_TRUE(eventually_holds([&] { return backend_->jobs_started() == 4; }));

  finish([&](const media::JobRequest& r) { return r.job_id == exports[0].id; },
         media::JobOutput(media::JobOutputs::Export{footage() / "a.mp4", 1}));
  handle_until([&] { return started(exports[2].id); });
  EXPECT_FALSE(started(cuts[2].id));
  EXPECT_TRUE(eventually_holds([&] { return backend_->jobs_started() == 5; }));

  finish([&](const media::JobRequest& r) { return r.job_id == cuts[0].id; }, released());
  handle_until([&] { return started(cuts[2].id); });
}

// A clip cut again while jobs made from its earlier file still wait for a permit: a thumbnail
// and an export sequence with a piece of the clip queue behind two exports of it. The new cut
// ends first; the earlier file stays until the last of those jobs has let go of it, then goes.
TEST_F(JobPermitsTest, ARecutKeepsTheEarlierFileUntilTheJobsMadeFromItHaveEnded) {
  make_twin_state();
  const auto session = begin_capture();
  seal_span(session, secs(0), secs(10));
  auto [a, a_file] = ready_clip(session);
  const auto first = spawn_export(a);
  const auto second = spawn_export(a);
  handle_until([&] { return started(first.id) && started(second.id); });
  const auto local = jobs::Placement(jobs::PlacementKinds::Local{});
  auto thumbnail = wait(orch_clips::create_job(*state_, jobs::JobSpec(jobs::JobSpecKinds::Thumbnail{a.id, secs(1)}), local));
  ASSERT_TRUE(thumbnail) << thumbnail.error().text;
  jobs::JobSpecKinds::ExportSequence sequence;
  sequence.pieces.push_back(jobs::ExportPiece(jobs::ExportPieceKinds::Clip{a.id, std::nullopt, std::nullopt}));
  sequence.preset = jobs::ExportPreset(jobs::ExportPresetKinds::Vertical{});
  auto exported = wait(orch_clips::create_job(*state_, jobs::JobSpec(std::move(sequence)), local));
  ASSERT_TRUE(exported) << exported.error().text;

  const jobs::JobSpecKinds::Cut spec{session, pl::MediaRange{secs(1), secs(3)}, jobs::CutPrecision::keyframe, a.id};
  auto recut = wait(orch_clips::create_job(*state_, jobs::JobSpec(spec), local));
  ASSERT_TRUE(recut) << recut.error().text;
  handle_until([&] { return started(recut->id); });
  const auto new_file = footage() / "clips" / "recut.mp4";
  std::ofstream(new_file) << "recut";
  finish(is_cut, media::JobOutput(media::JobOutputs::Cut{new_file, pl::MediaRange{secs(1), secs(3)}, 5}));
  handle_until([&] { return !state_->jobs.contains(recut->id); });
  ASSERT_EQ(ok(library::clips::get_clip(lib(), a.id))->file, new_file);
  EXPECT_TRUE(fs::exists(a_file)) << "the jobs made from the earlier file have not run yet";

  // Each job that reads the earlier file still finds it when its turn comes.
  const auto reads_earlier_file = [&](const media::JobRequest& r) {
    return r.job_id == thumbnail->id || r.job_id == exported->id;
  };
  finish([&](const media::JobRequest& r) { return r.job_id == first.id; }, released());
  finish([&](const media::JobRequest& r) { return r.job_id == second.id; }, released());
  for (int ended = 0; ended < 2; ++ended) {
    std::optional<BackendTwin::RunningJob> job;
    ASSERT_TRUE(eventually_holds([&] { return (job = backend_->take_job_if(reads_earlier_file)).has_value(); }));
    EXPECT_TRUE(fs::exists(a_file));
    (void)job->finish.send(released());
    job.reset();
  }
  handle_until([&] { return !state_->jobs.contains(thumbnail->id) && !state_->jobs.contains(exported->id); });
  EXPECT_TRUE(eventually_holds([&] { return !fs::exists(a_file); }));
  EXPECT_TRUE(fs::exists(new_file));
}

}  // namespace
}  // namespace ovist_recorder::testing
