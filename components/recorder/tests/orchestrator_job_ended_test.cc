// Job progress and derivative results, handled on a state built for the test with the real
// library, the backend twin and a real event subscriber.
#include <gtest/gtest.h>

#include <fstream>

#include "orchestrator_support.h"
#include "recorder/library/jobs.h"
#include "orchestrator_seams.h"

namespace ovist_recorder::testing {
namespace {

namespace jobs = ovist_protocol::jobs;
namespace st = ovist_protocol::status;
using ovist_protocol::JobId;

// Feeds progress to the handler by hand, on a state that no loop is running, so each call has
// finished before the next line looks at events, log or library.
class JobResultsTest : public OrchestratorTest {
 protected:
  // A stored export job with an entry in the state's table, queued now.
  jobs::Job add_job(orch::ClipJobState& state, orch::clips::ClipJobKind kind = orch::clips::ClipJobKind::export_,
                    std::optional<orch::clips::JobTarget> target = std::nullopt) {
    jobs::Job job;
    job.id = JobId::generate();
    job.spec = jobs::JobSpec(jobs::JobSpecKinds::Export{});
    // Both times come from a single reading of the clock, so a new job starts with equal created
    // and updated times.
    job.created_at = job.updated_at = ovist_protocol::now_ms();
    // The handler writes progress to the library as well as to the table in memory, so the job
    // needs a row there too.
    ok(library::jobs::insert_job(lib(), job));
    orch::clips::ClipJobEntry entry;
    entry.job = job;
    entry.queued_at = std::chrono::steady_clock::now();
    entry.kind = kind;
    entry.target = std::move(target);
    // Keyed by the job's id, which is all that a progress message carries to find its entry.
    state.jobs.emplace(job.id, std::move(entry));
    return job;
  }
  // The progress of every jobUpdated waiting on the subscription.
  static std::vector<float> published_progress(events::EventSubscription& sub) {
    std::vector<float> out;
    // try_next() does not wait, so the loop ends once the queue is drained. Events of other kinds
    // are passed over.
    while (auto e = sub.try_next()) {
      if (const auto* j = e->get<st::DaemonEventKinds::JobUpdated>())
        out.push_back(j->job.state.get<jobs::JobStateKinds::Running>()->progress);
    }
    return out;
  }
};

// The first report is published even at 0. Then 0.01, 0.03 and 0.049 are less than five percent
// beyond it and stay silent, 0.06 is far enough, and 1.0 is published as the end.
TEST_F(JobResultsTest, ProgressIsPublishedInFivePercentStepsAndStartLoggedOnce) {
  CapturedLog log("trace");
  auto state = loose_state();
  const ClipId clip = numbered<ClipId>(7);
  auto job = add_job(*state, orch::clips::ClipJobKind::cut, orch::clips::JobTarget(clip));
  auto sub = events_.subscribe();
  for (float p : {0.0f, 0.01f, 0.03f, 0.049f, 0.06f, 1.0f})
    wait(orch::clips::on_job_progress(*state, *state, orch::messages::JobProgress{job.id, p}));
  EXPECT_EQ(published_progress(sub), (std::vector<float>{0.0f, 0.06f, 1.0f}));
  const auto started = log.with("job started");
  ASSERT_EQ(started.size(), 1u);
  // Matched as one run of text, so the order of the fields counts too. It stops after waited_ms=
  // because the time itself differs from run to run.
  EXPECT_NE(started[0].find("job_id=" + job.id.to_string() + " job=cut clip_id=" + clip.to_string() + " waited_ms="),
            std::string::npos)
      << started[0];
  // Shows that progress reached the stored job and not just the subscribers.
  EXPECT_EQ(one("SELECT json_extract(state, '$.progress') FROM jobs WHERE id = '" + job.id.to_string() + "'"), "1.0");
}

// 0.10 is published as the first report, 0.12 and 0.14 are too close to it, and 0.16 is published.
// 0.05 lies a long way from 0.16 but backwards, so distance alone must not be enough.
TEST_F(JobResultsTest, ProgressBackwardsOrOfAnUnknownJobChangesNothing) {
  CapturedLog log("trace");
  auto state = loose_state();
  auto job = add_job(*state);
  auto sub = events_.subscribe();
  for (float p : {0.10f, 0.12f, 0.14f, 0.16f, 0.05f})
    wait(orch::clips::on_job_progress(*state, *state, orch::messages::JobProgress{job.id, p}));
  // An id with no entry in the table, as when a report arrives for a job that is no longer there.
  // It must add neither an event nor a second start line.
  wait(orch::clips::on_job_progress(*state, *state, orch::messages::JobProgress{JobId::generate(), 0.5f}));
  EXPECT_EQ(published_progress(sub), (std::vector<float>{0.10f, 0.16f}));
  // An export names no clip.
  const auto started = log.with("job started");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].find("clip_id"), std::string::npos) << started[0];
}

TEST_F(JobResultsTest, FailedProgressWriteStillPublishes) {
  CapturedLog log("trace");
  auto state = loose_state();
  auto job = add_job(*state);
  {
    // A connection of its own, in a scope that ends before the handler runs, takes the table away
    // so that the progress write has to fail.
    RawDb raw(db_path());
    ASSERT_EQ(raw.exec("DROP TABLE jobs"), "");
  }
  auto sub = events_.subscribe();
  wait(orch::clips::on_job_progress(*state, *state, orch::messages::JobProgress{job.id, 0.5f}));
  // Subscribers still hear of the progress: a failed write costs the stored value, not the event.
  EXPECT_EQ(published_progress(sub), (std::vector<float>{0.5f}));
  const auto failed = log.with("cannot persist job progress");
  ASSERT_EQ(failed.size(), 1u);
  // Pins the level, the target and the job id. The text after err= comes from the database, so
  // only its presence is checked.
  EXPECT_NE(failed[0].find("ERROR ovist_recorder::orchestrator::clips: cannot persist job progress job_id=" +
                           job.id.to_string() + " err="),
            std::string::npos)
      << failed[0];
}

// Drives the derivative queue one step at a time. The backend twin holds each job until the test
// finishes it, and the resulting message reaches on_finished() only when the test passes it on, so
// the queue can be inspected between any two jobs.
class DerivativeResultsTest : public OrchestratorTest {
 protected:
  static jobs::DerivativeOwner session_owner(const SessionId& s) {
    return jobs::DerivativeOwner{jobs::DerivativeOwner::Session{s}};
  }
  // A peaks job for a single segment. The order test tells two such jobs of one session apart by
  // `seq`.
  orch::derivative_runs::DerivativeJob session_job(const SessionId& s, std::uint32_t seq) {
    const pl::MediaSource source{pl::SegmentSource{s, SegmentSeq{seq}}};
    return orch::derivative_runs::DerivativeJob{jobs::JobSpec(jobs::JobSpecKinds::Peaks{source, jobs::PeaksSpec::default_spec()}),
                               session_owner(s), std::nullopt, data_dir() / "derivatives", MediaTime{2'000'000}};
  }
  // The file has to exist, because a clip job whose file is gone when its turn comes is skipped.
  // Its content does not matter, since the twin decodes nothing. The clip itself is not stored in
  // the library.
  pl::Clip clip_with_file(int n, std::filesystem::path& file) {
    pl::Clip c;
    c.id = numbered<ClipId>(n);
    c.range = pl::MediaRange{MediaTime{0}, MediaTime{5'000'000}};
    file = data_dir() / "footage" / "clips" / (c.id.to_string() + ".mp4");
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << "mp4";
    return c;
  }
  // Finishes the twin's oldest job with `outcome` and hands its DerivativeDone to the handler.
  jobs::JobSpec finish_next(orch::Orchestrator& state, media::MediaResult<media::JobOutput> outcome) {
    // The job reaches the twin from a task, so it may not be there yet when the start call
    // returns.
    EXPECT_TRUE(eventually_holds([&] { return backend_->jobs_waiting() > 0; }));
    auto job = backend_->take_job();
    // Copied for the caller, who uses it to see which job had its turn.
    auto spec = job->request.spec;
    (void)job->finish.send(std::move(outcome));
    // Finishing the job only makes its task send a message; the state knows nothing of the result
    // until that message is handled.
    auto message = next_message();
    EXPECT_TRUE(message);
    auto* done = message ? std::get_if<orch::messages::DerivativeDone>(&message->value) : nullptr;
    EXPECT_TRUE(done);
    // Besides handling the result, this starts the next waiting job, so calling finish_next()
    // again and again works through the whole queue.
    if (done) wait(orch::derivative_runs::on_finished(state, std::move(*done)));
    return spec;
  }
  // For tests where only the order or the end of a job matters and no output is needed.
  static media::MediaResult<media::JobOutput> failure() { return std::unexpected(media::MediaError::other("decode failed")); }
};

// A result counts only if its ticket is that of the running job. Otherwise a late message from an
// earlier run could end the current one and let a second job start beside it.
TEST_F(DerivativeResultsTest, StaleTicketChangesNothingAndStartsNothing) {
  auto state = loose_state();
  const auto s = SessionId::generate();
  state->derivatives.sessions.push_back(session_job(s, 1));
  state->derivatives.sessions.push_back(session_job(s, 2));
  // Moves the first session job from the queue into `running`, which leaves one waiting.
  orch::derivative_runs::start_derivative(*state, *state, *state);
  ASSERT_TRUE(state->derivatives.running);
  const auto ticket = state->derivatives.running->ticket;
  EXPECT_EQ(ticket, 1u);
  auto sub = events_.subscribe();
  // Ticket 2 while ticket 1 is running. The owner is the right one, so only the ticket can give
  // the message away.
  wait(orch::derivative_runs::on_finished(*state, orch::messages::DerivativeDone{media::JobOutput(media::DerivativeOutput(
                                                                           media::DerivativeOutputs::Poster{})),
                                                                       ticket + 1, session_owner(s),
                                                                       jobs::DerivativeKind::poster}));
  ASSERT_TRUE(state->derivatives.running);
  EXPECT_EQ(state->derivatives.running->ticket, ticket);
  EXPECT_EQ(state->derivatives.sessions.size(), 1u);
  EXPECT_FALSE(sub.try_next());
  // The first job may still be on its way to the twin, so wait for it. The short sleep that
  // follows gives a wrongly started second job time to show up before the count is read again.
  EXPECT_TRUE(eventually_holds([&] { return backend_->jobs_started() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(backend_->jobs_started(), 1u);
}

// Waiting clip jobs go ahead of waiting session jobs, but they do not interrupt the one that is
// running.
TEST_F(DerivativeResultsTest, ClipDerivativesRunBeforeTheNextSessionJob) {
  CapturedLog log("trace");
  auto state = loose_state();
  const auto s = SessionId::generate();
  state->derivatives.sessions.push_back(session_job(s, 1));
  state->derivatives.sessions.push_back(session_job(s, 2));
  orch::derivative_runs::start_derivative(*state, *state, *state);
  std::filesystem::path a_file, b_file;
  const auto a = clip_with_file(1, a_file);
  const auto b = clip_with_file(2, b_file);
  orch::derivative_runs::start_clip_derivatives(*state, *state, *state, a, a_file);
  orch::derivative_runs::start_clip_derivatives(*state, *state, *state, b, b_file);
  // Three jobs for each of the two clips. All six wait, because the first session job was started
  // before them and just one job runs at a time.
  ASSERT_EQ(state->derivatives.clips.size(), 6u);

  std::vector<std::string> order;
  // Reduces a job to a short name for its source, so the whole order can be compared as one list.
  auto source_of = [](const jobs::JobSpec& spec) -> std::string {
    const pl::MediaSource* src = nullptr;
    // There is no branch for storyboards: the expected list contains no "?", so those jobs too
    // carry one of these two specs.
    if (const auto* f = spec.get<jobs::JobSpecKinds::Filmstrip>()) src = &f->source;
    if (const auto* p = spec.get<jobs::JobSpecKinds::Peaks>()) src = &p->source;
    if (!src) return "?";
    // The first 24 characters of a UUID are its first four groups with their hyphens. What is left
    // is the last group, 12 digits that hold the clip's number here.
    if (const auto* c = src->get<pl::ClipSource>()) return "clip " + c->clip_id.to_string().substr(24);
    return "segment " + std::to_string(src->get<pl::SegmentSource>()->seq.value);
  };
  // One running session job, six clip jobs and the second session job make eight turns. All of
  // them fail, which also shows that a failure does not hold up the queue.
  for (int i = 0; i < 8; ++i) order.push_back(source_of(finish_next(*state, failure())));
  EXPECT_EQ(order, (std::vector<std::string>{"segment 1", "clip 000000000001", "clip 000000000001", "clip 000000000001",
                                             "clip 000000000002", "clip 000000000002", "clip 000000000002",
                                             "segment 2"}));
  // The last turn found both queues empty, so nothing was started after it.
  EXPECT_FALSE(state->derivatives.running);
  // The clip jobs are the three fixed kinds, in order, each line with the clip and the kind in
  // their diagnostic forms.
  const auto started = log.with("clip derivative started");
  ASSERT_EQ(started.size(), 6u);
  EXPECT_NE(started[0].find("clip_id=ClipId("), std::string::npos) << started[0];
  EXPECT_NE(started[0].find("kind=Filmstrip"), std::string::npos) << started[0];
  EXPECT_NE(started[1].find("kind=Storyboard"), std::string::npos) << started[1];
  EXPECT_NE(started[2].find("kind=Peaks"), std::string::npos) << started[2];
  const auto failed = log.with("derivative job failed");
  ASSERT_FALSE(failed.empty());
  EXPECT_NE(failed[0].find("owner=\"Session { session_id: SessionId("), std::string::npos) << failed[0];
  EXPECT_EQ(log.with("derivative job failed").size(), 8u);
}

// A finished job's line names its owner and its kind in their diagnostic forms, as its start
// did, also when the job returned another kind of output than it was asked for.
TEST_F(DerivativeResultsTest, AFinishedJobNamesItsOwnerAndKindAsItsStartDid) {
  CapturedLog log("trace");
  auto state = loose_state();
  // A result that is a success for the backend but a plain file instead of a derivative, so the
  // job finishes without having made what it was asked for.
  const auto wrong = [&] {
    return media::MediaResult<media::JobOutput>(media::JobOutput(media::JobOutputs::File{data_dir() / "other"}));
  };
  const auto s = SessionId::generate();
  state->derivatives.sessions.push_back(session_job(s, 1));
  orch::derivative_runs::start_derivative(*state, *state, *state);
  (void)finish_next(*state, wrong());
  std::filesystem::path file;
  const auto clip = clip_with_file(4, file);
  // Queues three jobs, of which only the first, the filmstrip, is finished below. That is why a
  // single finished line is expected for the clip.
  orch::derivative_runs::start_clip_derivatives(*state, *state, *state, clip, file);
  (void)finish_next(*state, wrong());
  struct Case {
    std::string_view message;
    std::string fields;
  };
  // Each text ends at took_ms= because the duration varies between runs.
  for (const auto& c : {Case{"session derivative finished", "session_id=SessionId(" + s.to_string() + ") kind=Peaks took_ms="},
                        Case{"clip derivative finished", "clip_id=ClipId(" + clip.id.to_string() + ") kind=Filmstrip took_ms="}}) {
    const auto lines = log.with(c.message);
    ASSERT_EQ(lines.size(), 1u) << c.message;
    EXPECT_NE(lines[0].find(std::string(c.message) + " " + c.fields), std::string::npos) << lines[0];
  }
  // One for the session job and one for the clip job. The complaint comes in addition to the
  // finished line and does not replace it.
  EXPECT_EQ(log.with("derivative job returned the wrong output").size(), 2u);
}

TEST_F(DerivativeResultsTest, ClipFileGoneBeforeItsTurnIsSkipped) {
  CapturedLog log("trace");
  auto state = loose_state();
  std::filesystem::path file;
  const auto clip = clip_with_file(3, file);
  const auto s = SessionId::generate();
  state->derivatives.sessions.push_back(session_job(s, 1));
  orch::derivative_runs::start_derivative(*state, *state, *state);
  orch::derivative_runs::start_clip_derivatives(*state, *state, *state, clip, file);
  // The file was there when the jobs were queued and goes while the session job still runs, so its
  // absence can only be noticed when their turn comes.
  std::filesystem::remove(file);
  (void)finish_next(*state, failure());
  // One finished job was enough to clear all three clip jobs: a skipped job leaves no run behind
  // whose end would start the next, so the queue moves on by itself.
  EXPECT_FALSE(state->derivatives.running);
  EXPECT_TRUE(state->derivatives.clips.empty());
  const auto gone = log.with("the clip file left before its derivatives were made");
  // Each skipped job writes its own line.
  ASSERT_EQ(gone.size(), 3u);
  EXPECT_NE(gone[0].find("owner=\"Clip { clip_id: ClipId(" + clip.id.to_string() + ") }\""), std::string::npos) << gone[0];
}

// Calls apply_outcome() directly, without a queue or a job, and checks both what it returns for
// the caller to do next and what it publishes.
TEST_F(DerivativeResultsTest, PeaksReachAndStripsAreAnnouncedAndQueued) {
  auto state = loose_state();
  const auto s = SessionId::generate();
  auto sub = events_.subscribe();
  media::DerivativeOutputs::Peaks peaks;
  // 12000 peaks at 100 per second cover 120 seconds, which is the 120,000,000 microseconds
  // expected below.
  peaks.files.push_back(media::PeaksOutput{"t0", 100, data_dir() / "p", 0, 12000, 12000});
  auto follow = orch::derivative_runs::apply_outcome(*state, session_owner(s), jobs::DerivativeKind::peaks,
                                                 media::DerivativeOutput(peaks));
  const auto* grew = std::get_if<orch::derivative_runs::FollowUps::PeaksGrew>(&follow);
  ASSERT_TRUE(grew);
  EXPECT_EQ(grew->until, MediaTime{120'000'000});
  auto e = sub.try_next();
  ASSERT_TRUE(e);
  const auto* updated = e->get<st::DaemonEventKinds::DerivativesUpdated>();
  ASSERT_TRUE(updated);
  EXPECT_EQ(updated->until, MediaTime{120'000'000});

  // A divisor of 0 counts as 1; an empty peaks list announces nothing.
  peaks.files[0].pixels_per_second = 0;
  follow = orch::derivative_runs::apply_outcome(*state, session_owner(s), jobs::DerivativeKind::peaks,
                                            media::DerivativeOutput(peaks));
  // 12000 peaks at one per second are 12,000 seconds. The event of this call is then taken off the
  // subscription, so that the check after the empty list sees only what that list caused.
  EXPECT_EQ(std::get<orch::derivative_runs::FollowUps::PeaksGrew>(follow).until, MediaTime{12'000'000'000});
  (void)sub.try_next();
  follow = orch::derivative_runs::apply_outcome(*state, session_owner(s), jobs::DerivativeKind::peaks,
                                            media::DerivativeOutput(media::DerivativeOutputs::Peaks{}));
  // The empty alternative means there is nothing to follow up.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(follow));
  EXPECT_FALSE(sub.try_next());

  // A strip-level strip asks for an upload row and announces its range end.
  media::DerivativeOutputs::SegmentFilmstrip strip;
  strip.level = jobs::FilmstripLevel::strip;
  strip.strip.seq = SegmentSeq{4};
  // The range starts at 8 seconds and ends at 10, so the announced value shows that the end is
  // used and not the start.
  strip.strip.range = pl::MediaRange{MediaTime{8'000'000}, MediaTime{10'000'000}};
  follow = orch::derivative_runs::apply_outcome(*state, session_owner(s), jobs::DerivativeKind::filmstrip,
                                            media::DerivativeOutput(strip));
  const auto* sealed = std::get_if<orch::derivative_runs::FollowUps::StripSealed>(&follow);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->seq, SegmentSeq{4});
  e = sub.try_next();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->get<st::DaemonEventKinds::DerivativesUpdated>()->until, MediaTime{10'000'000});
}

TEST_F(DerivativeResultsTest, MovedClipIsDerivedAgainFromItsNewFile) {
  auto state = loose_state();
  std::filesystem::path old_file, new_file;
  const auto clip = clip_with_file(5, old_file);
  orch::derivative_runs::start_clip_derivatives(*state, *state, *state, clip, old_file);
  ASSERT_TRUE(state->derivatives.running);
  // The first of the three jobs is already running on the old file; the other two wait.
  EXPECT_EQ(state->derivatives.clips.size(), 2u);
  // Keeps the `clips` folder of the usual layout, since the output folder is worked out from the
  // file's place: `derivatives` ends up beside `clips`, under `other`.
  new_file = data_dir() / "other" / "clips" / "moved.mp4";
  std::filesystem::create_directories(new_file.parent_path());
  std::ofstream(new_file) << "mp4";
  // The running job reads the old file, so it is dropped and kept in `ending` until its task is
  // over, and the two jobs still waiting are replaced as well.
  orch::derivative_runs::after_clip_change(*state, *state, *state, clip, new_file);
  // Three fresh jobs from the new file, waiting for the dropped run to end; then the first runs.
  ASSERT_TRUE(state->derivatives.ending);
  EXPECT_FALSE(state->derivatives.running);
  ASSERT_EQ(state->derivatives.clips.size(), 3u);
  // A job left from before the move would still name the old file here.
  for (const auto& j : state->derivatives.clips) EXPECT_EQ(j.source_file, new_file);
  EXPECT_EQ(state->derivatives.clips.front().output_dir,
            data_dir() / "other" / "derivatives" / "clips" / clip.id.to_string());
  // Reports the end of the dropped run under its own ticket, which frees the place it still held.
  // The call itself then starts the first fresh job, so the three waiting become two.
  EXPECT_TRUE(orch::derivative_runs::dropped_run_ended(*state, *state, *state, *state,
                                                       state->derivatives.ending->ticket));
  ASSERT_TRUE(state->derivatives.running);
  // The job that now runs writes beside the new file, so it is one of the fresh ones and not the
  // dropped run again.
  EXPECT_EQ(state->derivatives.running->output_dir,
            data_dir() / "other" / "derivatives" / "clips" / clip.id.to_string());
  EXPECT_EQ(state->derivatives.clips.size(), 2u);
}

}  // namespace
}  // namespace ovist_recorder::testing
