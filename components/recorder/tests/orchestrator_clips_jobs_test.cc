// Clip jobs through the orchestrator on the real library and the backend twin: the permit limit,
// a job spawned again, completion of each kind, cancellation, thumbnail jobs, the refusals of
// createJob, and what a start removes of the files jobs left.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "engine/index.h"
#include "engine/store.h"
#include "orchestrator_support.h"
#include "protocol/text/utf8.h"
#include "recorder/library/clips.h"
#include "recorder/library/jobs.h"
#include "orchestrator_seams.h"
#include "orchestrator/clips/export_leftovers.h"

namespace ovist_recorder::testing {
namespace {

namespace jobs = ovist_protocol::jobs;
namespace st = ovist_protocol::status;
namespace pl = ovist_protocol::library;
namespace orch_clips = orch::clips;
using ovist_protocol::api::CommandError;

// Most tests here drive a loose state by hand. spawn hands a job to the backend twin, which holds
// it until finish_one sends an outcome; that comes back as a message, and handle_until_done passes
// it to the handler that writes the row and sends the events. Until a test handles the messages, a
// finished job is not yet stored as finished.
class ClipJobsTest : public OrchestratorTest {
 protected:
  // Only inserts the row; nothing runs until spawn is called. The row has to exist first because
  // the handlers store the job's progress and end in it.
  jobs::Job job(jobs::JobSpec spec = jobs::JobSpec(jobs::JobSpecKinds::Export{})) {
    jobs::Job j;
    j.id = ovist_protocol::JobId::generate();
    j.spec = std::move(spec);
    j.created_at = j.updated_at = ovist_protocol::now_ms();
    ok(library::jobs::insert_job(lib(), j));
    return j;
  }
  // The request is left empty since the twin does no media work; the output a test sends back
  // stands for the result. What counts on completion is the kind, which decides the output that is
  // accepted, and the target, the clip the job belongs to. Without a target the job names no clip.
  void spawn(orch::Orchestrator& state, const jobs::Job& j, orch::clips::ClipJobKind kind = orch::clips::ClipJobKind::export_,
             std::optional<orch::clips::JobTarget> target = std::nullopt,
             std::vector<ovist_engine::index::SegmentLease> leases = {}) {
    orch::clips::spawn_job(state, state, j, media::JobRequest{}, kind, std::move(target), std::move(leases));
  }
  // A ready clip of `session` whose file exists on disk.
  pl::Clip finished_clip(const SessionId& session, const std::string& name = "clip.mp4") {
    // The row goes in first, then the file, and set_clip_file ties them together. The default name
    // is the same for each call, so a test that needs two such clips must pass different names or
    // both rows will point at one file.
    auto clip = make_clip(session);
    ok(library::clips::insert_clip(lib(), clip));
    const auto file = data_dir() / "footage" / "clips" / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << "clip";
    ok(library::clips::set_clip_file(lib(), clip.id, file));
    return clip;
  }
  std::string count_jobs() { return one("SELECT count(*) FROM jobs"); }
  std::string stored_state(const jobs::Job& j) {
    return one("SELECT json_extract(state, '$.type') FROM jobs WHERE id = '" + j.id.to_string() + "'");
  }
  // The jobs of every jobUpdated waiting on the subscription, and whether any other event came.
  static std::vector<jobs::Job> job_updates(events::EventSubscription& sub, std::vector<std::string>* others = nullptr) {
    std::vector<jobs::Job> out;
    // try_next does not wait, so this returns what has arrived so far and empties the
    // subscription. A second call sees only newer events, which lets a test check that nothing
    // more was sent.
    while (auto e = sub.try_next()) {
      if (const auto* u = e->get<st::DaemonEventKinds::JobUpdated>()) out.push_back(u->job);
      else if (others) others->push_back(std::string(e->tag()));
    }
    return out;
  }
  // Finishes whichever job the twin hands out, so it suits tests where one job is waiting or where
  // it does not matter which ends. The taken job is destroyed on return, and with it the twin's
  // copy of the request and the leases in that copy. A failed ASSERT leaves only this helper, not
  // the test that called it.
  void finish_one(media::MediaResult<media::JobOutput> outcome) {
    auto running = backend_->take_job();
    ASSERT_TRUE(running);
    (void)running->finish.send(std::move(outcome));
  }
  // Hands the state's messages to the handlers until a JobDone has been handled.
  void handle_until_done(orch::Orchestrator& state) {
    // Stops at the first JobDone, whichever job it belongs to, so a test with several jobs should
    // finish and handle them one at a time. Messages of other types are taken off the queue and
    // dropped.
    for (;;) {
      auto message = next_message();
      ASSERT_TRUE(message);
      if (auto* p = std::get_if<orch::messages::JobProgress>(&message->value)) {
        wait(orch::clips::on_job_progress(state, state, *p));
      } else if (auto* d = std::get_if<orch::messages::JobDone>(&message->value)) {
        // The message is moved because it carries the job's outcome, which the handler takes over.
        wait(orch::clips::on_job_done(state, std::move(*d)));
        return;
      }
    }
  }
};

TEST_F(ClipJobsTest, TwoPermitsRunTwoExportsAndTheThirdWhenOneEnds) {
  auto state = loose_state();
  ASSERT_EQ(state->config.job_permits, 2u);
  for (int i = 0; i < 3; ++i) spawn(*state, job());
  // jobs_started is a running total, not the number of jobs at work. It therefore goes from 2 to 3
  // when the third job starts, although one of the first two has ended by then.
  ASSERT_TRUE(eventually_holds([&] { return backend_->jobs_started() == 2; }));
  // That something does not happen cannot be waited for, so the third job gets 50 ms in which it
  // could start by mistake.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(backend_->jobs_started(), 2u);
  // No message is handled in this test, yet the third job starts: the permit comes back when the
  // work ends, not when its JobDone is processed.
  finish_one(media::JobOutput(media::JobOutputs::File{data_dir() / "a.mp4"}));
  EXPECT_TRUE(eventually_holds([&] { return backend_->jobs_started() == 3; }));
}

TEST_F(ClipJobsTest, NoPermitsConfiguredStillRunsOneAtATime) {
  // Zero permits taken literally would leave each job waiting forever, so the limit is raised to
  // one. The second job below starts only after the first has ended.
  auto state = loose_state([](orch::OrchestratorDeps& d) { d.config.job_permits = 0; });
  spawn(*state, job());
  spawn(*state, job());
  ASSERT_TRUE(eventually_holds([&] { return backend_->jobs_started() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(backend_->jobs_started(), 1u);
  finish_one(media::JobOutput(media::JobOutputs::File{data_dir() / "a.mp4"}));
  EXPECT_TRUE(eventually_holds([&] { return backend_->jobs_started() == 2; }));
}

TEST_F(ClipJobsTest, SpawningAgainUnderOneIdKeepsTheOldLeasesUntilItsWorkEnds) {
  auto state = loose_state();
  auto store = std::make_shared<ovist_engine::store::FolderSegmentStore>(data_dir() / "segments");
  // The index holds no segments. A lease can be taken on it all the same, and its count is the
  // only thing this test looks at.
  ovist_engine::index::IndexState is;
  is.session_id = SessionId::generate();
  auto index = ovist_engine::index::SegmentIndex::new_shared(std::move(is), store, std::nullopt);
  const auto j = job();
  std::vector<ovist_engine::index::SegmentLease> leases;
  leases.push_back(index->lease(MediaTime{0}, MediaTime{4'000'000}));
  // The lease is moved into the job, so no copy stays in the test and the count shows only what
  // the job and its work hold.
  spawn(*state, j, orch::clips::ClipJobKind::export_, std::nullopt, std::move(leases));
  ASSERT_TRUE(eventually_holds([&] { return backend_->jobs_started() == 1; }));

  // The second spawn uses the same id, so it replaces the entry in the state's map instead of
  // adding one; the size stays 1. It brings no leases, which means that a count of 1 afterwards
  // can come only from the old work.
  spawn(*state, j);
  EXPECT_EQ(state->jobs.size(), 1u);
  // The old task is stopped, but its work still reads the segments.
  EXPECT_TRUE(eventually_holds([&] { return backend_->jobs_abandoned() == 1; }));
  // If the lease went with the stopped task, the segments could be removed while the work was
  // still reading them. It is tied to the request that the backend holds, and goes only when the
  // twin lets go of that.
  EXPECT_EQ(index->lease_count(), 1u);
  { auto old_work = backend_->take_job(); }
  // Checked without waiting: the block above takes the old work and destroys it at its closing
  // brace, which gives the lease back at once.
  EXPECT_EQ(index->lease_count(), 0u);
  // The new entry's job runs.
  EXPECT_TRUE(eventually_holds([&] { return backend_->jobs_waiting() == 1; }));
}

TEST_F(ClipJobsTest, FailedJobIsStoredFailedWithTheBackendText) {
  // The capture starts before the state is made and at the lowest level, so that no line of the
  // job is missed.
  CapturedLog log("trace");
  auto state = loose_state();
  const auto j = job();
  spawn(*state, j);
  ASSERT_TRUE(eventually_holds([&] { return backend_->jobs_waiting() == 1; }));
  // The backend's text reaches the row as it is, without a prefix, so a client can show it
  // directly. The log line carries the same text in quotes in its error field.
  finish_one(std::unexpected(media::MediaError::other("encoder gave up")));
  handle_until_done(*state);
  EXPECT_EQ(one("SELECT json_extract(state, '$.error') FROM jobs WHERE id = '" + j.id.to_string() + "'"),
            "encoder gave up");
  const auto failed = log.with("job failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_NE(failed[0].find("error=\"encoder gave up\""), std::string::npos) << failed[0];
}


TEST_F(ClipJobsTest, AnExportIsStoredDoneWithItsPathAndAWrongOutputFailsTheJobAndDeletesTheFile) {
  CapturedLog log("trace");
  auto state = loose_state();
  // The twin writes no files, so the test puts the output in place itself before it reports the
  // job as finished.
  const auto made = data_dir() / "exports" / "a.mp4";
  std::filesystem::create_directories(made.parent_path());
  std::ofstream(made) << "export";
  const auto right = job();
  spawn(*state, right);
  ASSERT_TRUE(eventually_holds([&] { return backend_->jobs_waiting() == 1; }));
  finish_one(media::JobOutput(media::JobOutputs::Export{made, 6}));
  handle_until_done(*state);
  EXPECT_EQ(stored_state(right), "done");
  EXPECT_EQ(one("SELECT json_extract(state, '$.output') FROM jobs WHERE id = '" + right.id.to_string() + "'"),
            made.string());
  EXPECT_TRUE(std::filesystem::exists(made));
  const auto finished = log.with("job finished");
  ASSERT_EQ(finished.size(), 1u);
  // An export names no clip; a job that never reported progress waited and took the same.
  EXPECT_EQ(finished[0].find("clip_id"), std::string::npos) << finished[0];

  // The second job reports the same file the first one made, but as a thumbnail. The file exists
  // and the backend reports success, so the kind of the output is the only reason left to refuse
  // it.
  const auto wrong = job();
  spawn(*state, wrong);
  ASSERT_TRUE(eventually_holds([&] { return backend_->jobs_waiting() == 1; }));
  finish_one(media::JobOutput(media::JobOutputs::Thumbnail{made}));
  handle_until_done(*state);
  EXPECT_EQ(one("SELECT json_extract(state, '$.error') FROM jobs WHERE id = '" + wrong.id.to_string() + "'"),
            "backend returned output of the wrong kind");
  // A refused output is deleted because the failed job does not record it, and nothing would lead
  // back to the file later.
  EXPECT_FALSE(std::filesystem::exists(made));
  // The refused job is logged both ways: its work ended, which gives the second "job finished"
  // line next to the first job's, and its output was then turned down, which gives the single "job
  // failed" line.
  EXPECT_EQ(log.with("job finished").size(), 2u);
  EXPECT_EQ(log.with("job failed").size(), 1u);
}

// The cut of a clip that went while it ran is done all the same; its job names the file as text
// a client can read, also when the folder's name holds bytes that are no UTF-8.
TEST_F(ClipJobsTest, ACutWhoseClipWentIsStoredDoneWithItsPathAsText) {
  struct Case {
    std::string folder;
    std::string output;  // the stored and announced output, relative to the data folder
  };
  // In the second case the lone byte 0xFF, which cannot occur in UTF-8, comes out as EF BF BD, the
  // encoding of the replacement character U+FFFD. The literals are split before "age" because a
  // hex escape takes as many hex digits as follow, and the "a" would become part of it.
  const std::vector<Case> cases{
      {"footage", "footage"},
      {"foot\xff" "age", "foot\xEF\xBF\xBD" "age"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    auto state = loose_state();
    const auto session = add_session();
    const auto clip = make_clip(session);  // never stored: its row is gone when the cut ends
    const auto cut = job(jobs::JobSpec(jobs::JobSpecKinds::Cut{session, clip.range, jobs::CutPrecision::keyframe, clip.id}));
    const auto file = data_dir() / c.folder / "clips" / (clip.id.to_string() + "-" + cut.id.to_string() + ".mp4");
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << "cut";
    // Subscribed before the spawn, so that the update announcing the end cannot be missed.
    auto sub = events_.subscribe();
    spawn(*state, cut, orch::clips::ClipJobKind::cut, orch::clips::JobTarget(clip.id));
    // Taken by its id: only this cut is finished here.
    std::optional<BackendTwin::RunningJob> running;
    // The predicate is run again until the job shows up, and stores what it takes in running. Once
    // it has succeeded it must not run again, or the taken job would be overwritten.
    ASSERT_TRUE(eventually_holds([&] {
      running = backend_->take_job_if([&](const media::JobRequest& r) { return r.job_id == cut.id; });
      return running.has_value();
    }));
    (void)running->finish.send(media::JobOutput(media::JobOutputs::Cut{file, clip.range, 3}));
    handle_until_done(*state);

    // The path is built from the replaced folder name, so in the second case it differs from the
    // path on disk. The row and the event must agree on this text.
    const auto expected = (data_dir() / c.output / "clips" / file.filename()).string();
    EXPECT_EQ(one("SELECT json_extract(state, '$.output') FROM jobs WHERE id = '" + cut.id.to_string() + "'"),
              expected);
    std::optional<std::string> announced;
    // Of the updates waiting on the subscription, the last Done for this cut wins; updates in
    // other states are passed over.
    for (const auto& u : job_updates(sub))
      if (const auto* d = u.state.get<jobs::JobStateKinds::Done>(); d && u.id == cut.id) announced = d->output;
    ASSERT_TRUE(announced);
    EXPECT_TRUE(ovist_protocol::text::valid_utf8(*announced));
    EXPECT_EQ(*announced, expected);
    // With its row gone no clip can own the file, so it is deleted, although the job is stored as
    // done and still names the path.
    EXPECT_FALSE(std::filesystem::exists(file));
  }
}

// A cut whose file cannot be read back for its checksum still makes its clip ready, without a
// checksum, and says why.
TEST_F(ClipJobsTest, ACutThatCannotBeChecksummedIsWarnedOfAndStillFinishes) {
  CapturedLog log("trace");
  auto state = loose_state();
  const auto session = add_session();
  auto clip = make_clip(session);
  // The clip waits for its cut in the pending state, and the end of the cut is what turns it
  // ready.
  clip.state = pl::ClipState(pl::ClipPending{});
  ok(library::clips::insert_clip(lib(), clip));
  const auto cut = job(jobs::JobSpec(jobs::JobSpecKinds::Cut{session, clip.range, jobs::CutPrecision::keyframe, clip.id}));
  // Nothing creates this file. The twin reports the cut as made, and reading it back for the
  // checksum then fails.
  const auto unread = data_dir() / "footage" / "clips" / "never-written.mp4";
  spawn(*state, cut, orch::clips::ClipJobKind::cut, orch::clips::JobTarget(clip.id));
  ASSERT_TRUE(eventually_holds([&] { return backend_->jobs_waiting() == 1; }));
  finish_one(media::JobOutput(media::JobOutputs::Cut{unread, clip.range, 3}));
  handle_until_done(*state);

  const auto id = cut.id.to_string();
  // One line has to hold all four parts, so the warning must name the job and the cause and not
  // just say that something failed.
  const auto warned = log.matching({"WARN", "cannot checksum a cut", id, "err="});
  EXPECT_EQ(warned.size(), 1u) << ::testing::PrintToString(log.lines());
  auto row = ok(library::clips::get_clip(lib(), clip.id));
  ASSERT_TRUE(row);
  EXPECT_TRUE(row->clip.state.is<pl::ClipReady>());
  // The clip still gets its one placement; only the checksum in it is left empty. A missing
  // checksum means that the file could not be read back, not that the cut failed.
  ASSERT_EQ(row->clip.placements.size(), 1u);
  EXPECT_FALSE(row->clip.placements[0].checksum);
  EXPECT_EQ(stored_state(cut), "done");
}

TEST_F(ClipJobsTest, CancellingARunningExportAbortsItsTaskAndItsLateOutputIsDeleted) {
  CapturedLog log("trace");
  auto state = loose_state();
  const auto session = add_session();
  const auto clip = finished_clip(session);
  const auto j = job();
  spawn(*state, j, orch::clips::ClipJobKind::export_, orch::clips::JobTarget(clip.id));
  ASSERT_TRUE(eventually_holds([&] { return backend_->jobs_waiting() == 1; }));
  // Subscribed after the job has started, so what arrives below was caused by the cancel alone.
  auto sub = events_.subscribe();
  auto cancelled = wait(orch_clips::cancel_job(*state, *state, *state, j.id));
  ASSERT_TRUE(cancelled) << cancelled.error().text;
  EXPECT_TRUE(cancelled->state.is<jobs::JobStateKinds::Cancelled>());
  // The entry goes within the cancel itself, without waiting for a JobDone. The backend learns of
  // it a little later, which is why the next check waits.
  EXPECT_TRUE(state->jobs.empty());
  EXPECT_TRUE(eventually_holds([&] { return backend_->jobs_abandoned() == 1; }));
  std::vector<std::string> others;
  const auto updates = job_updates(sub, &others);
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_TRUE(updates[0].state.is<jobs::JobStateKinds::Cancelled>());
  // No clip changed.
  EXPECT_TRUE(others.empty());
  // Cancelling an export leaves its clip ready, because the clip's own file was there before the
  // job. Cancelling a cut is different: the clip then has no file, and it fails.
  EXPECT_EQ(one("SELECT json_extract(state, '$.type') FROM clips WHERE id = '" + clip.id.to_string() + "'"), "ready");

  // The output its task had already sent is deleted; nothing is logged or stored.
  const auto late = data_dir() / "late.mp4";
  std::ofstream(late) << "late";
  // This stands for a completion that was already on its way when the cancel came. It is passed
  // straight to finish_job, which must not let it overwrite the stored "cancelled".
  orch::JobCompletion completion{j.id, media::JobOutput(media::JobOutputs::Export{late, 4}), std::nullopt, std::nullopt};
  wait(orch_clips::finish_job(*state, std::move(completion)));
  EXPECT_FALSE(std::filesystem::exists(late));
  EXPECT_EQ(stored_state(j), "cancelled");
  EXPECT_TRUE(job_updates(sub).empty());
  EXPECT_TRUE(log.with("job finished").empty());
}

TEST_F(ClipJobsTest, AFileThatACancelledExportsWorkPutsInPlaceGoesOnceTheWorkHasEnded) {
  auto state = loose_state();
  const auto session = add_session();
  const auto clip = finished_clip(session);
  jobs::JobSpecKinds::Export spec;
  spec.clip_id = clip.id;
  const auto j = job(jobs::JobSpec(spec));
  const auto exports = data_dir() / "footage" / "exports";
  std::filesystem::create_directories(exports);
  // This test needs a request with a real output path, because that path is how the files of a
  // given-up export are found later. The spawn helper would send an empty one, so spawn_job is
  // called directly.
  media::JobRequest work;
  work.output = exports / (clip.id.to_string() + "-" + j.id.to_string());
  orch::clips::spawn_job(*state, *state, j, std::move(work), orch::clips::ClipJobKind::export_,
                         orch::clips::JobTarget(clip.id), {});
  ASSERT_TRUE(eventually_holds([&] { return backend_->jobs_waiting() == 1; }));
  ASSERT_TRUE(wait(orch_clips::cancel_job(*state, *state, *state, j.id)));

  // The work goes on after the cancel, as a pipeline does until it sees it, and puts its file
  // in place; a file of another export beside it is not this job's.
  const auto made = exports / (clip.id.to_string() + "-" + j.id.to_string() + ".gif");
  const auto other = exports / (clip.id.to_string() + "-" + ovist_protocol::JobId::generate().to_string() + ".gif");
  std::ofstream(made) << "gif";
  std::ofstream(other) << "other";
  // The twin still holds the request at this point, so the job's work counts as running. Removing
  // the file now would be too early, since the work could put it back afterwards with nobody left
  // to remove it.
  wait(orch_clips::remove_given_up_exports(*state, *state, *state));
  EXPECT_TRUE(std::filesystem::exists(made)) << "the work still runs";
  {
    // Taking the job and letting it go at the end of the block, without sending an outcome, is
    // what ends the work.
    auto running = backend_->take_job();
    ASSERT_TRUE(running);
  }
  wait(orch_clips::remove_given_up_exports(*state, *state, *state));
  EXPECT_TRUE(eventually_holds([&] { return !std::filesystem::exists(made); }));
  EXPECT_TRUE(std::filesystem::exists(other));
  // Once the work has ended and the file has been dealt with, the entry is dropped, so later calls
  // have nothing left to look for.
  EXPECT_TRUE(state->given_up_exports.empty());
}

TEST_F(ClipJobsTest, AStartRemovesTheFilesOfItsOwnCancelledOrFailedExportsOnly) {
  auto state = loose_state();
  const auto session = add_session();
  const auto clip = finished_clip(session);
  const auto exports = data_dir() / "footage" / "exports";
  std::filesystem::create_directories(exports);
  // Stores a job that has already ended in the given state and returns its id, from which the
  // cases build their file names. No task is spawned, as after a restart.
  const auto stored = [&](jobs::JobSpec spec, jobs::JobState end) {
    auto j = job(std::move(spec));
    ok(library::jobs::set_job_state(lib(), j.id, std::move(end), ovist_protocol::now_ms()));
    return j.id.to_string();
  };
  jobs::JobSpecKinds::Export spec;
  spec.clip_id = clip.id;
  // This name hides the fixture's query helper one() for the rest of the test.
  const jobs::JobSpec one(spec);
  const jobs::JobSpec sequence(jobs::JobSpecKinds::ExportSequence{});
  const std::string c = clip.id.to_string() + "-";
  struct Case {
    std::string name;
    bool goes;
  };
  // A file goes only if its name fits the job's kind and clip, the job is in this library, and it
  // ended cancelled or failed. The extension does not matter: ".gif", ".mp4" and the half-written
  // ".mp4.part" are all removed.
  const std::vector<Case> cases{
      {c + stored(one, jobs::JobState(jobs::JobStateKinds::Cancelled{})) + ".gif", true},
      {c + stored(one, jobs::JobState(jobs::JobStateKinds::Failed{"interrupted"})) + ".mp4.part", true},
      {"sequence-" + stored(sequence, jobs::JobState(jobs::JobStateKinds::Cancelled{})) + ".mp4", true},
      // Done: the file is the export the user asked for.
      {c + stored(one, jobs::JobState(jobs::JobStateKinds::Done{std::nullopt})) + ".mp4", false},
      // Another clip's name for the same job is no output of it.
      {ovist_protocol::ClipId::generate().to_string() + "-" +
           stored(one, jobs::JobState(jobs::JobStateKinds::Cancelled{})) + ".gif",
       false},
      // No job of this recorder: another recorder's export in a shared folder.
      {c + ovist_protocol::JobId::generate().to_string() + ".gif", false},
      {"sequence-" + ovist_protocol::JobId::generate().to_string() + ".mp4", false},
      {"notes.txt", false},
  };
  for (const auto& k : cases) std::ofstream(exports / k.name) << "x";

  wait(orch_clips::clear_given_up_exports(*state));

  // The comparison covers both kinds of case. For a file that should go, goes is true and the
  // condition holds once exists turns false; for one that should stay, goes is false and it holds
  // while the file exists.
  for (const auto& k : cases)
    EXPECT_EQ(eventually_holds([&] { return std::filesystem::exists(exports / k.name) != k.goes; }), true) << k.name;
}

// The passing copies of a span that a crash left of this recorder's own jobs go at the start;
// every look-alike (another folder, a link, a folder, a name one character off, an id this
// library does not hold, a file a row names) stays.
TEST_F(ClipJobsTest, AStartRemovesThePassingCopiesItsOwnInterruptedJobsLeftOnly) {
  namespace sfs = std::filesystem;
  const auto root = data_dir() / "footage";
  auto session = new_session(SessionId::generate());
  session.dir = root / "sessions" / session.id.to_string();
  ok(library::sessions::insert_session(lib(), session));
  // A clip of this library with its file as a cut names it.
  const auto clip_with_file = [&] {
    // Returns the file name along with the id because copies made for picking a frame are named
    // after the clip's file, not after the clip alone. The job id in the name is fresh and has no
    // row.
    auto c = make_clip(session.id);
    ok(library::clips::insert_clip(lib(), c));
    const auto file = root / "clips" / (c.id.to_string() + "-" + ovist_protocol::JobId::generate().to_string() + ".mp4");
    sfs::create_directories(file.parent_path());
    std::ofstream(file) << "clip";
    ok(library::clips::set_clip_file(lib(), c.id, file));
    return std::pair(c.id, file.filename().string());
  };
  // The first clip serves nearly all the cases. The second exists for one: its row will name a
  // thumbnail whose file name looks just like a passing copy.
  const auto [clip, clip_file] = clip_with_file();
  const auto [thumbnailed, thumbnailed_file] = clip_with_file();
  const auto stored = [&](jobs::JobSpec spec, jobs::JobState end) {
    auto j = job(std::move(spec));
    ok(library::jobs::set_job_state(lib(), j.id, std::move(end), ovist_protocol::now_ms()));
    return j.id.to_string();
  };
  const jobs::JobState interrupted(jobs::JobStateKinds::Failed{"interrupted"});
  const jobs::JobState done(jobs::JobStateKinds::Done{std::nullopt});
  const auto thumbnail = stored(jobs::JobSpec(jobs::JobSpecKinds::Thumbnail{clip, {}}), interrupted);
  // A second thumbnail job is needed for the link case. Its name has to be one that would be
  // removed as a plain file, and the first job's name is already taken by such a file in the same
  // folder.
  const auto thumbnail_too = stored(jobs::JobSpec(jobs::JobSpecKinds::Thumbnail{clip, {}}), interrupted);
  jobs::JobSpecKinds::Export spec;
  spec.clip_id = clip;
  // Both export jobs ended well, yet their passing copies go. Unlike a finished export, which
  // stays once its job is done, such a copy is of no use after the work has ended, whatever the
  // outcome.
  const auto exported = stored(jobs::JobSpec(spec), done);
  const auto sequence = stored(jobs::JobSpec(jobs::JobSpecKinds::ExportSequence{}), done);
  const std::string c = clip.to_string();
  // The leading dot is part of the pattern. The same name without it is one of the look-alikes
  // that must stay.
  const std::string frames = "." + clip_file + ".frames.mp4";
  const auto thumbnails = sfs::path("thumbnails");
  const auto clip_folder = sfs::path("derivatives") / "clips" / c;
  const auto session_folder = sfs::path("derivatives") / "sessions" / session.id.to_string();
  // The thumbnail a row names, under the name a picked frame's copy of that clip takes.
  const auto named = thumbnails / ("." + thumbnailed_file + ".frames.mp4");
  // The row now names this file, which outweighs the pattern: deleting it would leave the clip
  // with a thumbnail path that leads nowhere.
  ok(library::clips::set_clip_thumbnail(lib(), thumbnailed, root / named));

  // The third member says what is put under the name. It defaults to a plain file, so only the
  // link and folder cases spell it out.
  struct Case {
    sfs::path name;
    bool goes;
    enum class Is { file, link, folder } is = Is::file;
  };
  // The look-alikes show how strict the match is. A segment name needs its eight digits, so
  // ".00000002.mp4.frames.mp4" goes and ".0000002.mp4.frames.mp4", with seven, stays. The part
  // before ".src.mp4" in an export copy must be a plain number: ".0." and ".12." match, ".0x."
  // does not. The folder has to fit as well, and the clip in the name must be the one the job was
  // made for.
  const std::vector<Case> cases{
      {thumbnails / (c + "-" + thumbnail + ".jpg.src.mp4"), true},
      {thumbnails / frames, true},
      {clip_folder / frames, true},
      {session_folder / ".00000002.mp4.frames.mp4", true},
      {session_folder / "..segment-00000003.mp4.frames.mp4", true},
      {sfs::path("exports") / (c + "-" + exported + ".mp4.0.src.mp4"), true},
      {sfs::path("exports") / ("sequence-" + sequence + ".mp4.12.src.mp4"), true},
      {sfs::path("exports") / (c + "-" + exported + ".gif.src.mp4.3.src.mp4"), true},
      // Another folder than the job writes it to.
      {sfs::path("clips") / (c + "-" + thumbnail + ".jpg.src.mp4"), false},
      {sfs::path("exports") / frames, false},
      {clip_folder / ".00000002.mp4.frames.mp4", false},
      {session_folder / frames, false},
      // A link or a folder under the name.
      {thumbnails / (c + "-" + thumbnail_too + ".jpg.src.mp4"), false, Case::Is::link},
      {session_folder / ".00000004.mp4.frames.mp4", false, Case::Is::link},
      {sfs::path("exports") / (c + "-" + exported + ".mp4.1.src.mp4"), false, Case::Is::folder},
      // One character off.
      {thumbnails / (c + "-" + thumbnail + ".jpg.src.mp5"), false},
      {thumbnails / (c + "-" + thumbnail + ".jpeg.src.mp4"), false},
      {thumbnails / ("." + clip_file + ".frame.mp4"), false},
      {thumbnails / (clip_file + ".frames.mp4"), false},
      {session_folder / ".0000002.mp4.frames.mp4", false},
      {sfs::path("exports") / (c + "-" + exported + ".mp4.0x.src.mp4"), false},
      {sfs::path("exports") / (c + "-" + exported + ".mp4..0.src.mp4"), false},
      {sfs::path("exports") / (c + "-" + exported + ".gif.src.mp3.3.src.mp4"), false},
      // An id this library does not hold, or a job that makes no such copy.
      {thumbnails / (c + "-" + ovist_protocol::JobId::generate().to_string() + ".jpg.src.mp4"), false},
      {thumbnails / (thumbnailed.to_string() + "-" + thumbnail + ".jpg.src.mp4"), false},
      {thumbnails / (c + "-" + exported + ".jpg.src.mp4"), false},
      {thumbnails / ("." + ovist_protocol::ClipId::generate().to_string() + clip_file.substr(c.size()) + ".frames.mp4"),
       false},
      {sfs::path("derivatives") / "sessions" / SessionId::generate().to_string() / ".00000002.mp4.frames.mp4", false},
      {sfs::path("exports") / (ovist_protocol::ClipId::generate().to_string() + "-" + exported + ".mp4.0.src.mp4"),
       false},
      // A row names it.
      {named, false},
  };
  const auto elsewhere = data_dir() / "elsewhere";
  sfs::create_directories(elsewhere);
  for (const auto& k : cases) {
    const auto at = root / k.name;
    sfs::create_directories(at.parent_path());
    if (k.is == Case::Is::link) {
      // The link points at a real file outside the footage folder. The test can then tell whether
      // the link was removed and also whether something was deleted through it.
      std::ofstream(elsewhere / k.name.filename()) << "x";
      sfs::create_symlink(elsewhere / k.name.filename(), at);
    } else if (k.is == Case::Is::folder) {
      sfs::create_directories(at);
    } else {
      std::ofstream(at) << "x";
    }
  }

  // Runs a whole start instead of calling the clean-up function, so this also covers that a start
  // reaches it. The files must be in place before this line.
  start();
  stop();

  // symlink_status looks at the entry itself. A plain exists would follow a link and report on its
  // target, so a removed target would look like a removed link.
  for (const auto& k : cases) {
    // A removal may end a moment after the start has gone on without waiting for it.
    EXPECT_TRUE(eventually_holds([&] { return sfs::exists(sfs::symlink_status(root / k.name)) != k.goes; })) << k.name;
    if (k.is == Case::Is::link) {
      EXPECT_TRUE(sfs::exists(elsewhere / k.name.filename())) << k.name;
    }
  }
}

TEST_F(ClipJobsTest, CancellingAWaitingCutFailsItsClipAndReleasesItsLease) {
  auto state = loose_state();
  const auto session = add_session();
  auto clip = make_clip(session);
  clip.state = pl::ClipState(pl::ClipPending{});
  ok(library::clips::insert_clip(lib(), clip));
  const auto cut = job(jobs::JobSpec(jobs::JobSpecKinds::Cut{session, clip.range, jobs::CutPrecision::keyframe, clip.id}));
  auto store = std::make_shared<ovist_engine::store::FolderSegmentStore>(data_dir() / "segments");
  ovist_engine::index::IndexState is;
  is.session_id = session;
  auto index = ovist_engine::index::SegmentIndex::new_shared(std::move(is), store, std::nullopt);
  // The cut is still waiting and has not been spawned: it has no task and no entry in the state's
  // jobs, and its lease is held by this struct. Cancelling has to find it in pending_cuts.
  orch_clips::PendingCut waiting{cut, clip.id, session, clip.range, jobs::CutPrecision::keyframe, index,
                            index->lease(clip.range.start, clip.range.end), std::chrono::steady_clock::now(),
                            std::chrono::seconds(5)};
  // Moved, not copied, so the list becomes the only holder of the lease and erasing the entry is
  // enough to release it.
  state->pending_cuts.push_back(std::move(waiting));
  auto cancelled = wait(orch_clips::cancel_job(*state, *state, *state, cut.id));
  ASSERT_TRUE(cancelled) << cancelled.error().text;
  EXPECT_TRUE(cancelled->state.is<jobs::JobStateKinds::Cancelled>());
  EXPECT_TRUE(state->pending_cuts.empty());
  EXPECT_EQ(index->lease_count(), 0u);
  // The cut was cancelled before any work was handed over, so there is no backend job to abandon
  // and no late output to delete.
  EXPECT_EQ(backend_->jobs_started(), 0u);
  // The clip was made for this cut and will not get a file from it, so it must not stay pending.
  // It fails, with the cancel as its stored reason.
  EXPECT_EQ(one("SELECT json_extract(state, '$.reason') FROM clips WHERE id = '" + clip.id.to_string() + "'"),
            "cancelled");
}

TEST_F(ClipJobsTest, CancellingAFinishedOrUnknownJobChangesNothing) {
  auto state = loose_state();
  auto done = job();
  // Only the row is changed; the local copy keeps its old state and the state's job map is empty.
  // The refusal below therefore rests on what the library holds for the id.
  ok(library::jobs::set_job_state(lib(), done.id, jobs::JobState(jobs::JobStateKinds::Done{std::nullopt}),
                                  ovist_protocol::now_ms()));
  auto finished = wait(orch_clips::cancel_job(*state, *state, *state, done.id));
  ASSERT_FALSE(finished);
  // The two refusals carry different codes so that a client can tell them apart: conflict for a
  // job that exists but has ended, not_found for an id without a row.
  EXPECT_EQ(finished.error().to_api_error().code, api::ErrorCode::conflict);
  EXPECT_EQ(finished.error().text, "job " + done.id.to_string() + " has already finished");
  EXPECT_EQ(stored_state(done), "done");
  const auto nobody = ovist_protocol::JobId::generate();
  auto unknown = wait(orch_clips::cancel_job(*state, *state, *state, nobody));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().to_api_error().code, api::ErrorCode::not_found);
  EXPECT_EQ(unknown.error().text, "job " + nobody.to_string() + " does not exist");
}

TEST_F(ClipJobsTest, AThumbnailReplacesTheOldImageAndAClipGoneMeanwhileFailsTheJob) {
  auto state = loose_state();
  const auto session = add_session();
  const auto clip = finished_clip(session);
  // The old image lies outside the thumbnails folder on purpose. It is found through the path in
  // the clip's row, not by its name or place.
  const auto old_image = data_dir() / "old.jpg";
  std::ofstream(old_image) << "old";
  ok(library::clips::set_clip_thumbnail(lib(), clip.id, old_image));

  // This stores the job and prepares the output folder but does not start the work; the test
  // spawns it further down, after the file has been written.
  auto made = wait(orch_clips::insert_thumbnail_job(*state, *state, *state, clip,
                                                    jobs::JobSpec(jobs::JobSpecKinds::Thumbnail{clip.id, {}})));
  ASSERT_TRUE(made) << made.error().text;
  const auto root = data_dir() / "footage";
  EXPECT_EQ(made->output, root / "thumbnails" / (clip.id.to_string() + "-" + made->job.id.to_string()));
  EXPECT_TRUE(std::filesystem::is_directory(root / "thumbnails"));
  EXPECT_EQ(stored_state(made->job), "queued");

  // The subscription begins after the job was inserted and before it runs, so it covers the run
  // only.
  auto sub = events_.subscribe();
  const auto image = made->output.string() + ".jpg";
  std::ofstream(image) << "new";
  spawn(*state, made->job, orch::clips::ClipJobKind::thumbnail, orch::clips::JobTarget(clip.id));
  ASSERT_TRUE(eventually_holds([&] { return backend_->jobs_waiting() == 1; }));
  finish_one(media::JobOutput(media::JobOutputs::Thumbnail{image}));
  handle_until_done(*state);
  EXPECT_EQ(stored_state(made->job), "done");
  // The old image goes once the row names the new one. Otherwise it would stay on disk with no row
  // pointing to it.
  EXPECT_FALSE(std::filesystem::exists(old_image));
  EXPECT_TRUE(std::filesystem::exists(image));
  std::vector<std::string> others;
  (void)job_updates(sub, &others);
  // The job's own updates are filtered out, which leaves exactly one event: the clip is announced
  // once for its new thumbnail.
  EXPECT_EQ(others, (std::vector<std::string>{"clipUpdated"}));

  // The clip is gone before the next thumbnail arrives.
  auto again = wait(orch_clips::insert_thumbnail_job(*state, *state, *state, clip,
                                                     jobs::JobSpec(jobs::JobSpecKinds::Thumbnail{clip.id, {}})));
  ASSERT_TRUE(again);
  // Deleting alone is not enough here. The purge with the largest possible time as its limit
  // removes the row for good, so the completion below finds no clip. The clip variable is a copy
  // and keeps the id.
  ok(library::clips::delete_clip(lib(), {clip.id}, ovist_protocol::now_ms()));
  ok(library::clips::purge_deleted_clips(lib(), ovist_protocol::UnixMillis{std::numeric_limits<std::int64_t>::max()}));
  const auto stray = again->output.string() + ".jpg";
  std::ofstream(stray) << "stray";
  spawn(*state, again->job, orch::clips::ClipJobKind::thumbnail, orch::clips::JobTarget(clip.id));
  ASSERT_TRUE(eventually_holds([&] { return backend_->jobs_waiting() == 1; }));
  finish_one(media::JobOutput(media::JobOutputs::Thumbnail{stray}));
  handle_until_done(*state);
  // With the clip gone no row can name the image, so it is deleted and the job fails, even though
  // the backend did its part.
  EXPECT_FALSE(std::filesystem::exists(stray));
  EXPECT_EQ(one("SELECT json_extract(state, '$.error') FROM jobs WHERE id = '" + again->job.id.to_string() + "'"),
            "clip " + clip.id.to_string() + " does not exist");
}

TEST_F(ClipJobsTest, AProgressThatIsNotANumberIsStoredAndSentAsZero) {
  auto state = loose_state();
  auto j = job();
  auto sub = events_.subscribe();
  // JSON has no way to write NaN, so it must be replaced before the state is stored or sent.
  // Values outside 0 to 1 are clamped: 7.5 becomes 1.0. The events carry the corrected values too,
  // not just the row.
  wait(orch_clips::persist_job_state(*state, j, jobs::JobState(jobs::JobStateKinds::Running{std::nanf("")})));
  EXPECT_EQ(one("SELECT json_extract(state, '$.progress') FROM jobs WHERE id = '" + j.id.to_string() + "'"), "0.0");
  wait(orch_clips::persist_job_state(*state, j, jobs::JobState(jobs::JobStateKinds::Running{7.5F})));
  EXPECT_EQ(one("SELECT json_extract(state, '$.progress') FROM jobs WHERE id = '" + j.id.to_string() + "'"), "1.0");
  const auto updates = job_updates(sub);
  ASSERT_EQ(updates.size(), 2u);
  EXPECT_EQ(updates[0].state.get<jobs::JobStateKinds::Running>()->progress, 0.0F);
  EXPECT_EQ(updates[1].state.get<jobs::JobStateKinds::Running>()->progress, 1.0F);

  // The same rule is now checked along the path of a progress message, which needs a spawned job
  // under that id. The row held 1.0 from the step before, so reading 0.0 shows that the message
  // was written and not ignored.
  spawn(*state, j);
  wait(orch::clips::on_job_progress(*state, *state, orch::messages::JobProgress{j.id, std::nanf("")}));
  EXPECT_EQ(one("SELECT json_extract(state, '$.progress') FROM jobs WHERE id = '" + j.id.to_string() + "'"), "0.0");
}

TEST_F(ClipJobsTest, CreateJobRefusesWordForWordAndLeavesNoJob) {
  auto state = loose_state();
  const auto session = add_session();
  const auto other_session = add_session();
  const auto ready = finished_clip(session);
  // Three clips give the refusals their different causes: ready has a file, pending is still
  // waiting for its cut, and no_file is a stored clip to which no file was ever tied. Clips from
  // make_clip are 1,000,000 µs long, which is where the limits in the messages come from.
  auto pending = make_clip(session);
  pending.state = pl::ClipState(pl::ClipPending{});
  ok(library::clips::insert_clip(lib(), pending));
  auto no_file = make_clip(session);
  ok(library::clips::insert_clip(lib(), no_file));
  const auto unknown = ClipId::generate();
  const auto local = jobs::Placement(jobs::PlacementKinds::Local{});
  const auto range = [](std::int64_t a, std::int64_t b) { return pl::MediaRange{MediaTime{a}, MediaTime{b}}; };
  // The three kinds made automatically share this one text, so a change to the wording has to
  // cover them together.
  const std::string automatic =
      "filmstrips, peaks and posters are made automatically; read them from the derivative routes";
  using Export = jobs::JobSpecKinds::Export;
  using ExportSequence = jobs::JobSpecKinds::ExportSequence;
  using ExportClip = jobs::ExportPieceKinds::Clip;
  struct Case {
    jobs::JobSpec spec;
    jobs::Placement placement;
    api::ErrorCode code;
    std::string message;
  };
  // Some pairs fix the order of the checks. DetectHighlights with cloud placement is refused for
  // the placement, and only with local placement for its type, so placement comes first. For
  // times, a thumbnail at 1,000,000 µs is already outside the clip, since the end is not part of
  // it. An empty range such as 400..400 is refused, and when the first range is good and the
  // second bad, the message names the bad one.
  const std::vector<Case> cases = {
      {jobs::JobSpec(jobs::JobSpecKinds::DetectHighlights{session}), jobs::Placement(jobs::PlacementKinds::Cloud{}),
       api::ErrorCode::unavailable, "only local job placement is available"},
      {jobs::JobSpec(Export{ready.id, {}, {}, {}}), jobs::Placement(jobs::PlacementKinds::StorageBox{}),
       api::ErrorCode::unavailable, "only local job placement is available"},
      {jobs::JobSpec(jobs::JobSpecKinds::DetectHighlights{session}), local, api::ErrorCode::unavailable,
       "this job type is not supported by the recorder yet"},
      {jobs::JobSpec(jobs::JobSpecKinds::Replicate{}), local, api::ErrorCode::unavailable,
       "this job type is not supported by the recorder yet"},
      {jobs::JobSpec(jobs::JobSpecKinds::Filmstrip{}), local, api::ErrorCode::bad_request, automatic},
      {jobs::JobSpec(jobs::JobSpecKinds::Peaks{}), local, api::ErrorCode::bad_request, automatic},
      {jobs::JobSpec(jobs::JobSpecKinds::PickPoster{}), local, api::ErrorCode::bad_request, automatic},
      {jobs::JobSpec(jobs::JobSpecKinds::AccountArchive{}), local, api::ErrorCode::bad_request,
       "account archives are made in the cloud"},
      {jobs::JobSpec(jobs::JobSpecKinds::SaveSession{
           session, jobs::SessionSaveMethod(jobs::SessionSaveMethodKinds::CloudExport{})}),
       local, api::ErrorCode::bad_request, "cloud exports run on cloud workers: create them with Halvane Cloud"},
      {jobs::JobSpec(jobs::JobSpecKinds::SaveSession{session,
                                                     jobs::SessionSaveMethod(jobs::SessionSaveMethodKinds::Download{})}),
       local, api::ErrorCode::conflict, "this PC is not linked to Halvane Cloud"},
      {jobs::JobSpec(jobs::JobSpecKinds::Thumbnail{unknown, MediaTime{0}}), local, api::ErrorCode::not_found,
       "clip " + unknown.to_string() + " does not exist"},
      {jobs::JobSpec(jobs::JobSpecKinds::Thumbnail{pending.id, MediaTime{0}}), local, api::ErrorCode::conflict,
       "the clip has no finished file yet"},
      {jobs::JobSpec(jobs::JobSpecKinds::PickThumbnail{no_file.id, {}}), local, api::ErrorCode::conflict,
       "the clip has no finished file yet"},
      {jobs::JobSpec(jobs::JobSpecKinds::Thumbnail{ready.id, MediaTime{1'000'000}}), local,
       api::ErrorCode::bad_request, "the thumbnail time is outside the clip"},
      {jobs::JobSpec(jobs::JobSpecKinds::Thumbnail{ready.id, MediaTime{-1}}), local, api::ErrorCode::bad_request,
       "the thumbnail time is outside the clip"},
      {jobs::JobSpec(Export{ready.id, {}, {range(0, 500'000), range(0, 1'000'001)}, {}}), local,
       api::ErrorCode::bad_request, "export range 0..1000001 µs is outside the clip (0..1000000 µs)"},
      {jobs::JobSpec(Export{ready.id, {}, {range(-1, 10)}, {}}), local, api::ErrorCode::bad_request,
       "export range -1..10 µs is outside the clip (0..1000000 µs)"},
      {jobs::JobSpec(Export{ready.id, {}, {range(400, 400)}, {}}), local, api::ErrorCode::bad_request,
       "export range 400..400 µs is outside the clip (0..1000000 µs)"},
      {jobs::JobSpec(Export{pending.id, {}, {}, {}}), local, api::ErrorCode::conflict,
       "the clip has no finished file yet"},
      {jobs::JobSpec(Export{unknown, {}, {}, {}}), local, api::ErrorCode::not_found,
       "clip " + unknown.to_string() + " does not exist"},
      {jobs::JobSpec(ExportSequence{{}, {}}), local, api::ErrorCode::bad_request, "an export needs at least one piece"},
      {jobs::JobSpec(ExportSequence{{jobs::ExportPiece(ExportClip{ready.id, range(0, 2'000'000), {}})}, {}}), local,
       api::ErrorCode::bad_request,
       "range 0..2000000 µs is outside clip " + ready.id.to_string() + " (0..1000000 µs); use a session piece"},
      {jobs::JobSpec(ExportSequence{{jobs::ExportPiece(ExportClip{ready.id, range(500, 100), {}})}, {}}), local,
       api::ErrorCode::bad_request,
       "range 500..100 µs is outside clip " + ready.id.to_string() + " (0..1000000 µs); use a session piece"},
      {jobs::JobSpec(ExportSequence{{jobs::ExportPiece(ExportClip{no_file.id, std::nullopt, {}})}, {}}), local,
       api::ErrorCode::conflict, "clip " + no_file.id.to_string() + " has no finished file on this PC"},
      {jobs::JobSpec(jobs::JobSpecKinds::Cut{other_session, range(0, 10), jobs::CutPrecision::keyframe, ready.id}),
       local, api::ErrorCode::bad_request,
       "clip " + ready.id.to_string() + " is not from session " + other_session.to_string()},
      {jobs::JobSpec(jobs::JobSpecKinds::Cut{session, range(0, 10), jobs::CutPrecision::keyframe, pending.id}), local,
       api::ErrorCode::conflict, "the clip is still being written"},
      {jobs::JobSpec(jobs::JobSpecKinds::Cut{session, range(0, 10), jobs::CutPrecision::keyframe, unknown}), local,
       api::ErrorCode::not_found, "clip " + unknown.to_string() + " does not exist"},
  };
  // One subscription and one job count span the whole table, so the checks after the loop hold for
  // the refusals together: no row, no event and no work may come from them.
  auto sub = events_.subscribe();
  for (const auto& c : cases) {
    auto answer = wait(orch_clips::create_job(*state, c.spec, c.placement));
    ASSERT_FALSE(answer) << c.message;
    const auto error = answer.error().to_api_error();
    EXPECT_EQ(error.code, c.code) << c.message;
    // Clients see these texts as they are, so they are compared in full and not just by code.
    EXPECT_EQ(error.message, c.message);
  }
  EXPECT_EQ(count_jobs(), "0");
  EXPECT_FALSE(sub.try_next());
  EXPECT_EQ(backend_->jobs_started(), 0u);
}

// Time 0 is the first one allowed, the counterpart to the refusals at -1 and at the clip's full
// length.
TEST_F(ClipJobsTest, AThumbnailJobAtTheClipsStartIsQueuedAndRunsOnTheClipsFile) {
  auto state = loose_state();
  const auto session = add_session();
  const auto clip = finished_clip(session);
  auto sub = events_.subscribe();
  auto created = wait(orch_clips::create_job(*state, jobs::JobSpec(jobs::JobSpecKinds::Thumbnail{clip.id, MediaTime{0}}),
                                        jobs::Placement(jobs::PlacementKinds::Local{})));
  ASSERT_TRUE(created) << created.error().text;
  EXPECT_TRUE(created->state.is<jobs::JobStateKinds::Queued>());
  // Creating the job sends a single update, the one for the queued state. The twin reports nothing
  // by itself, so no progress follows.
  EXPECT_EQ(job_updates(sub).size(), 1u);
  ASSERT_TRUE(eventually_holds([&] { return backend_->jobs_waiting() == 1; }));
  auto running = backend_->take_job();
  ASSERT_TRUE(running && running->request.job);
  const auto* work = std::get_if<media::MediaJobs::MakeThumbnail>(&*running->request.job);
  ASSERT_TRUE(work);
  // The source is the path stored in the clip's row, so the thumbnail is made from the finished
  // clip and not from the session's segments.
  EXPECT_EQ(work->source, data_dir() / "footage" / "clips" / "clip.mp4");
  EXPECT_EQ(work->output,
            data_dir() / "footage" / "thumbnails" / (clip.id.to_string() + "-" + created->id.to_string()));
  // The twin has let the work go, but no JobDone has been handled, and until that happens the
  // entry stays in the state's map.
  EXPECT_TRUE(state->jobs.contains(created->id));
}

}  // namespace
}  // namespace ovist_recorder::testing
