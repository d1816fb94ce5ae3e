// Clip jobs: the permit limit, a job spawned again under the same id, and the end of a cut.
#include <gtest/gtest.h>

#include <fstream>

#include "engine/index.h"
#include "engine/store.h"
#include "orchestrator_support.h"
#include "recorder/library/clips.h"
#include "recorder/library/jobs.h"
#include "recorder/orchestrator/clip_jobs.h"
#include "recorder/orchestrator/job_results.h"

namespace ovist_recorder::testing {
namespace {

namespace jobs = ovist_protocol::jobs;
namespace st = ovist_protocol::status;

// The tests spawn jobs straight into a loose state and play the backend by hand: finish_one takes
// a started job and sends its outcome, and handle_until_done then passes the resulting messages to
// the handlers that settle the job's entry and row.
class ClipJobsTest : public OrchestratorTest {
 protected:
  jobs::Job job(jobs::JobSpec spec = jobs::JobSpec(jobs::JobSpecKinds::Export{})) {
    jobs::Job j;
    j.id = ovist_protocol::JobId::generate();
    j.spec = std::move(spec);
    j.created_at = j.updated_at = ovist_protocol::now_ms();
    // The row goes in before the job is handed out, because tests that read the job's state back
    // by id need a row to read.
    ok(library::jobs::insert_job(lib(), j));
    return j;
  }
  void spawn(orch::Orchestrator& state, const jobs::Job& j, orch::ClipJobKind kind = orch::ClipJobKind::export_,
             std::optional<orch::JobTarget> target = std::nullopt,
             std::vector<ovist_engine::index::SegmentLease> leases = {}) {
    orch::clips::spawn_job(state, j, media::JobRequest{}, kind, std::move(target), std::move(leases));
  }
  void finish_one(media::MediaResult<media::JobOutput> outcome) {
    // Tests wait for a started job before they call this. A failed ASSERT leaves only this helper,
    // so the calling test still goes on.
    auto running = backend_->take_job();
    ASSERT_TRUE(running);
    (void)running->finish.send(std::move(outcome));
  }
  // Hands the state's messages to the handlers until a JobDone has been handled.
  void handle_until_done(orch::Orchestrator& state) {
    // The loop ends at the first JobDone, or with a failure once next_message gives nothing.
    // Messages other than the two kinds below are taken and dropped.
    for (;;) {
      auto message = next_message();
      ASSERT_TRUE(message);
      if (auto* p = std::get_if<orch::messages::JobProgress>(&message->value)) {
        wait(orch::on_job_progress(state, *p));
      } else if (auto* d = std::get_if<orch::messages::JobDone>(&message->value)) {
        wait(orch::on_job_done(state, std::move(*d)));
        return;
      }
    }
  }
};

TEST_F(ClipJobsTest, TwoPermitsRunTwoExportsAndTheThirdWhenOneEnds) {
  auto state = loose_state();
  ASSERT_EQ(state->config.job_permits, 2u);
  for (int i = 0; i < 3; ++i) spawn(*state, job());
  ASSERT_TRUE(eventually([&] { return backend_->jobs_started() == 2; }));
  // Seeing two starts is not enough, since a third could follow a moment later. The pause gives it
  // time to show before the count is read again.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(backend_->jobs_started(), 2u);
  // jobs_started also counts jobs that have ended, so one end moves it from 2 to 3. The test
  // handles no message in between, so the third start does not hinge on a handled JobDone.
  finish_one(media::JobOutput(media::JobOutputs::File{data_dir() / "a.mp4"}));
  EXPECT_TRUE(eventually([&] { return backend_->jobs_started() == 3; }));
}

TEST_F(ClipJobsTest, NoPermitsConfiguredStillRunsOneAtATime) {
  // Zero permits must act as one: taken literally, neither job could ever start.
  auto state = loose_state([](orch::OrchestratorDeps& d) { d.config.job_permits = 0; });
  spawn(*state, job());
  spawn(*state, job());
  ASSERT_TRUE(eventually([&] { return backend_->jobs_started() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(backend_->jobs_started(), 1u);
  finish_one(media::JobOutput(media::JobOutputs::File{data_dir() / "a.mp4"}));
  EXPECT_TRUE(eventually([&] { return backend_->jobs_started() == 2; }));
}

TEST_F(ClipJobsTest, SpawningAgainUnderOneIdKeepsTheOldLeasesUntilItsWorkEnds) {
  auto state = loose_state();
  auto store = std::make_shared<ovist_engine::store::FolderSegmentStore>(data_dir() / "segments");
  ovist_engine::index::IndexState is;
  is.session_id = SessionId::generate();
  auto index = ovist_engine::index::SegmentIndex::new_shared(std::move(is), store, std::nullopt);
  const auto j = job();
  std::vector<ovist_engine::index::SegmentLease> leases;
  // The index holds no segments, yet a lease over [0 s, 4 s] still counts. It is moved into the
  // spawned job, so lease_count shows what that job holds and not a copy kept by the test.
  leases.push_back(index->lease(MediaTime{0}, MediaTime{4'000'000}));
  spawn(*state, j, orch::ClipJobKind::export_, std::nullopt, std::move(leases));
  // The first job must have reached the backend before it is replaced, or there would be no
  // running work left to hold the lease.
  ASSERT_TRUE(eventually([&] { return backend_->jobs_started() == 1; }));

  // No leases are passed this time, so the one still counted below belongs to the old job.
  spawn(*state, j);
  EXPECT_EQ(state->jobs.size(), 1u);
  // The old task is stopped, but its work still reads the segments.
  EXPECT_TRUE(eventually([&] { return backend_->jobs_abandoned() == 1; }));
  EXPECT_EQ(index->lease_count(), 1u);
  { auto old_work = backend_->take_job(); }
  // The block above took the abandoned job and dropped it at its closing brace, which is what
  // gives the lease back.
  EXPECT_EQ(index->lease_count(), 0u);
  // The new entry's job runs.
  EXPECT_TRUE(eventually([&] { return backend_->jobs_waiting() == 1; }));
}

TEST_F(ClipJobsTest, FinishedCutIsStoredPublishedAndStartsTheClipsDerivatives) {
  CapturedLog log("trace");
  auto state = loose_state();
  const auto session = add_session();
  auto clip = make_clip(session);
  ok(library::clips::insert_clip(lib(), clip));
  const auto file = data_dir() / "footage" / "clips" / (clip.id.to_string() + ".mp4");
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << "cut output";
  const auto j = job();
  auto sub = events_.subscribe();
  spawn(*state, j, orch::ClipJobKind::cut, orch::JobTarget(clip.id));
  ASSERT_TRUE(eventually([&] { return backend_->jobs_waiting() == 1; }));
  finish_one(media::JobOutput(media::JobOutputs::File{file}));
  handle_until_done(*state);

  EXPECT_TRUE(state->jobs.empty());
  EXPECT_EQ(one("SELECT json_extract(state, '$.type') FROM jobs WHERE id = '" + j.id.to_string() + "'"), "done");
  // Only the last JobUpdated is kept, because earlier ones can show the job before its end.
  std::optional<jobs::Job> last;
  while (auto e = sub.try_next())
    if (const auto* u = e->get<st::DaemonEventKinds::JobUpdated>()) last = u->job;
  ASSERT_TRUE(last);
  EXPECT_EQ(last->state, jobs::JobState(jobs::JobStateKinds::Done{file.string()}));
  EXPECT_EQ(log.with("job finished").size(), 1u);
  // The clip's three derivatives are queued; the first runs.
  EXPECT_TRUE(state->derivatives.running);
  EXPECT_EQ(state->derivatives.clips.size(), 2u);
}

TEST_F(ClipJobsTest, FailedJobIsStoredFailedWithTheBackendText) {
  CapturedLog log("trace");
  auto state = loose_state();
  const auto j = job();
  spawn(*state, j);
  ASSERT_TRUE(eventually([&] { return backend_->jobs_waiting() == 1; }));
  finish_one(std::unexpected(media::MediaError::other("encoder gave up")));
  handle_until_done(*state);
  EXPECT_EQ(one("SELECT json_extract(state, '$.error') FROM jobs WHERE id = '" + j.id.to_string() + "'"),
            "encoder gave up");
  const auto failed = log.with("job failed");
  // This has to stop the test on a mismatch, since failed[0] below would read past the end of an
  // empty vector.
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_NE(failed[0].find("error=\"encoder gave up\""), std::string::npos) << failed[0];
}

}  // namespace
}  // namespace ovist_recorder::testing
