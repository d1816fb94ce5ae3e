// The clip road over a fake capture and the simulated backend: saving replays, quick and range
// cuts, the cut queue with its budget and watchdog, and finishing a cut into a ready clip with
// its placement, tags and pick-thumbnail job.
#include <gtest/gtest.h>

#include "orchestrator_clips_cut_support.h"
#include "recorder/checksum.h"
#include "recorder/library/clips.h"
#include "recorder/library/jobs.h"
#include "orchestrator_seams.h"

namespace ovist_recorder::testing {
namespace {

namespace orch_clips = ::ovist_recorder::orchestrator::clips;
namespace games = ovist_protocol::games;
namespace cmd = ovist_protocol::api::commands;
using ovist_protocol::api::ErrorCode;
using orch_clips::SessionWindow;

// Commands go through the dispatcher as a client's would, while some tests call the clip functions
// directly. The outcome of a cut reaches the clip's row only when run_until handles the state's
// messages, so a test can look at the waiting or pending stage first and then let the cut finish.
class ClipsCutTest : public FakeCaptureTest {
 protected:
  orch::DispatchReply command(api::Command c) { return wait(orch::answers::dispatch(*state_, std::move(c))); }

  // An answered reply is turned into a pair that no expected refusal equals. A command that
  // wrongly succeeds then fails the comparison with readable text, instead of error() being read
  // on a reply that holds a value.
  static std::pair<ErrorCode, std::string> refusal(const orch::DispatchReply& r) {
    if (r) return {ErrorCode::internal, "<answered>"};
    auto e = r.error().to_api_error();
    return {e.code, e.message};
  }

  // Asks for a keyframe cut of [start, end] without going through a command. If the end is already
  // sealed the cut becomes a job at once; otherwise it waits in pending_cuts until seal reaches
  // that end.
  orch_clips::CommandResult<pl::Clip> create(const SessionId& s, MediaTime start, MediaTime end) {
    orch_clips::ClipRequest request{std::nullopt, pl::ClipOrigin(pl::TimelineCutOrigin{}), s, pl::MediaRange{start, end},
                               jobs::CutPrecision::keyframe};
    return wait(orch_clips::create_clip(*state_, std::move(request)));
  }

  // Reads the row anew on each call, so checks see what was stored and not what a reply carried.
  // The result is empty when the clip has no row, and callers that dereference it at once rely on
  // the clip existing.
  std::optional<library::clips::ClipRow> stored_clip(const ClipId& id) {
    return ok(library::clips::get_clip(lib(), id));
  }
  std::optional<jobs::Job> stored_job(const ovist_protocol::JobId& id) { return ok(library::jobs::get_job(lib(), id)); }

  template <class F>
  bool run_until(F&& done) {
    // Gives false when no message arrives for 10 s, so a cut that never finishes fails the test
    // instead of hanging it.
    return pump_until(std::forward<F>(done));
  }

  // A clip saved of the last 6 s of 20 s sealed, once it is ready.
  ClipId ready_replay(const SessionId& s) {
    // Ten segments of 2 s are sealed, and the last 6 s of them make the range [14 s, 20 s].
    seal_span(s, secs(0), secs(20));
    auto saved = command(api::Command(cmd::SaveReplay{6}));
    EXPECT_TRUE(saved) << refusal(saved).second;
    // ASSERT cannot be used in a function that returns a value, so a refusal is noted with EXPECT
    // and an empty id is returned. Callers check HasFailure() before they use the id.
    if (!saved) return {};
    const auto id = saved->get<api::bodies::Clip>()->clip.id;
    EXPECT_TRUE(run_until([&] { return stored_clip(id)->clip.state.is<pl::ClipReady>(); }));
    return id;
  }
};

TEST_F(ClipsCutTest, SaveReplayRefusals) {
  make_state();
  // No capture runs yet, but the answer is about the seconds: the argument is checked before the
  // capture is looked for.
  auto zero = command(api::Command(cmd::SaveReplay{0}));
  EXPECT_EQ(refusal(zero), std::make_pair(ErrorCode::bad_request, std::string("seconds must be at least 1")));
  auto idle = command(api::Command(cmd::SaveReplay{10}));
  EXPECT_EQ(refusal(idle), std::make_pair(ErrorCode::conflict, std::string("no buffer or session is running")));
  // A running capture with nothing sealed is told apart from no capture at all, and both are
  // conflicts.
  begin_capture();
  auto empty = command(api::Command(cmd::SaveReplay{10}));
  EXPECT_EQ(refusal(empty), std::make_pair(ErrorCode::conflict, std::string("nothing has been captured yet")));
  // Zero seconds gets the same answer with a capture running, ahead of the complaint about the
  // empty buffer.
  zero = command(api::Command(cmd::SaveReplay{0}));
  EXPECT_EQ(refusal(zero).second, "seconds must be at least 1");
}

// The save key is pressed when something went wrong: a capture that ended by itself (its stream
// died) still gives its replay for the buffer length, cut from what it sealed, by the command and
// by the hotkey, before its end is handled and after; past the buffer length nothing is left.
TEST_F(ClipsCutTest, AReplayOfACaptureThatEndedByItselfIsCutFromWhatItSealed) {
  // full marks a full session instead of a buffer, end_handled runs the CaptureEnded handler
  // before the save, by_hotkey saves through the hotkey instead of the command, and expired makes
  // the buffer length too short for the replay to still be there.
  struct Case {
    const char* name;
    bool full;
    bool end_handled;
    bool by_hotkey;
    bool expired;
  };
  const Case cases[] = {
      {"a buffer, its end not yet handled", false, false, false, false},
      {"a buffer by the save key, its end handled", false, true, true, false},
      {"a session, its end handled", true, true, false, false},
      {"past the buffer length", false, true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new state, so the blocked slot of the case before does not carry over. The
    // library stays the same, which is why clips are looked up by session below.
    make_state();
    // One microsecond of buffer has passed by the time the save is asked for. It is set before the
    // capture fails, so that it holds however the state works out the expiry.
    if (c.expired) state_->settings.capture.buffer = MediaTime{1};
    const auto s = begin_capture();
    record().full_session = c.full;
    seal_span(s, secs(0), secs(14));
    const auto lost = media::capture_lost("the screen cast stopped: no picture came from the desktop for 4s");
    // The failure alone moves the slot to Blocked. Until CaptureEnded is handled the capture has
    // failed but its end is not dealt with, and the first case saves in exactly that gap.
    wait(orch::capture::on_capture_event(*state_, orch::messages::CaptureEvent{s, media::CaptureEvent{media::CaptureEvent::Failed{lost}}}));
    ASSERT_TRUE(std::holds_alternative<orch::capture::slots::Blocked>(state_->capture));
    if (c.end_handled) {
      wait(orch::capture::on_capture_ended(*state_, orch::messages::CaptureEnded{s, std::nullopt}));
      ASSERT_FALSE(state_->captures.contains(s));
    }

    std::optional<pl::Clip> clip;
    if (c.by_hotkey) {
      wait(orch::capture::hotkey_action(*state_, orch::capture::HotkeyCommand{orch::capture::HotkeyCommand::SaveReplay{}}));
      // The hotkey path hands no clip back to the test, so the id is read from the library. The
      // session is new in each case, so it can match only this save's clip.
      const auto id = ClipId::parse(one("SELECT id FROM clips WHERE session_id = '" + s.to_string() + "'"));
      ASSERT_TRUE(id) << "the save key saved nothing";
      if (auto row = stored_clip(*id)) clip = row->clip;
    } else {
      // 30 s are asked but only 14 s were sealed, so the range checked below starts at 0 instead
      // of at a negative time.
      auto saved = command(api::Command(cmd::SaveReplay{30}));
      if (c.expired) {
        EXPECT_EQ(refusal(saved), std::make_pair(ErrorCode::conflict, std::string("no buffer or session is running")));
        // An expired replay has no clip to follow, so the checks below do not apply to this case.
        continue;
      }
      ASSERT_TRUE(saved) << refusal(saved).second;
      clip = saved->get<api::bodies::Clip>()->clip;
    }
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->session_id, s);
    EXPECT_EQ(clip->range, (pl::MediaRange{secs(0), secs(14)}));
    ASSERT_TRUE(run_until([&] { return stored_clip(clip->id)->clip.state.is<pl::ClipReady>(); }));
    const auto row = *stored_clip(clip->id);
    ASSERT_TRUE(row.file);
    EXPECT_TRUE(std::filesystem::exists(*row.file));
  }
}

// The whole road of a saved replay: pending clip, its cut waiting for the segment, the job, and
// the ready clip with its file, placement and thumbnail job.
TEST_F(ClipsCutTest, SavedReplayBecomesAReadyClip) {
  const auto s = begin_capture();
  seal_span(s, secs(0), secs(20));
  // Subscribed after the sealing and before the save, so the sequence checked below begins with
  // the clip's own creation.
  auto sub = events_.subscribe();
  auto answer = command(api::Command(cmd::SaveReplay{10}));
  ASSERT_TRUE(answer) << refusal(answer).second;
  const auto clip = answer->get<api::bodies::Clip>()->clip;
  EXPECT_EQ(clip.title, "Last 10 seconds");
  EXPECT_EQ(clip.origin, pl::ClipOrigin(pl::HotkeyOrigin{10}));
  EXPECT_EQ(clip.state, pl::ClipState(pl::ClipPending{}));
  EXPECT_EQ(clip.range, (pl::MediaRange{secs(10), secs(20)}));

  const auto done = [&] {
    auto row = stored_clip(clip.id);
    return row && row->clip.state.is<pl::ClipReady>();
  };
  ASSERT_TRUE(run_until(done));
  const auto row = *stored_clip(clip.id);
  ASSERT_TRUE(row.file);
  const auto size = std::filesystem::file_size(*row.file);
  // The end is kept exactly, but the start may move back to an earlier cutting point. With 2 s
  // segments that is at most 2 s before the asked 10 s, hence the bounds 8 s and 10 s.
  EXPECT_EQ(row.clip.range.end, secs(20));
  EXPECT_LE(row.clip.range.start.value, secs(10).value);
  EXPECT_GE(row.clip.range.start.value, secs(8).value);
  EXPECT_EQ(row.clip.size, Bytes{size});
  ASSERT_EQ(row.clip.placements.size(), 1u);
  const auto& placement = row.clip.placements[0];
  EXPECT_EQ(placement.location.get<pl::DeviceLocation>()->device_id, self_);
  EXPECT_EQ(placement.state, pl::PlacementState::present);
  EXPECT_EQ(placement.bytes, size);
  // The stored checksum is compared with one computed from the file on disk, so it must describe
  // the finished file.
  EXPECT_EQ(placement.checksum, *checksum::hash_file_blocking(*row.file));

  // clipCreated before the cut's first jobUpdated; the job queued, running, then done with the
  // file after the clip was shown ready; then a pickThumbnail job.
  std::vector<std::string> seen;
  std::optional<ovist_protocol::JobId> cut;
  for (const auto& e : drain(sub)) {
    if (e.get<st::DaemonEventKinds::ClipCreated>()) {
      seen.push_back("created");
    } else if (const auto* u = e.get<st::DaemonEventKinds::ClipUpdated>()) {
      // Updates that show the clip in another state are passed over; only the moment it becomes
      // ready matters for the order.
      if (u->clip.state.is<pl::ClipReady>()) seen.push_back("ready");
    } else if (const auto* j = e.get<st::DaemonEventKinds::JobUpdated>()) {
      if (j->job.spec.is<jobs::JobSpecKinds::PickThumbnail>()) {
        seen.push_back("thumbnail " + std::string(j->job.state.tag()));
        continue;
      }
      if (!j->job.spec.is<jobs::JobSpecKinds::Cut>()) continue;
      cut = j->job.id;
      const std::string tag(j->job.state.tag());
      // A job can publish the same state several times, for example with new progress while
      // running. Repeats in a row are folded into one entry, so the expected list does not depend
      // on how many came.
      if (seen.empty() || seen.back() != "cut " + tag) seen.push_back("cut " + tag);
      if (const auto* d = j->job.state.get<jobs::JobStateKinds::Done>()) {
        // The name joins the clip's id and the job's id, so another cut of the same clip gets its
        // own path and cannot overwrite the file in use.
        const auto expected = footage() / "clips" / (clip.id.to_string() + "-" + j->job.id.to_string() + ".sim");
        EXPECT_EQ(d->output, expected.string());
        EXPECT_EQ(*row.file, expected);
      }
    }
  }
  // run_until stops after the message that made the clip ready. Whatever follows "ready" here
  // therefore comes from handling that same message, and the thumbnail job is seen no further than
  // queued.
  EXPECT_EQ(seen, (std::vector<std::string>{"created", "cut queued", "cut running", "ready", "cut done",
                                            "thumbnail queued"}));
  ASSERT_TRUE(cut);
  EXPECT_TRUE(stored_job(*cut)->state.is<jobs::JobStateKinds::Done>());
}

// 2 s segments; the replay ends at the live edge, 1.5 s past what is sealed: 1.5 s unrecorded,
// 5.5 s budget. It starts when the segment holding its end is sealed, not before.
TEST_F(ClipsCutTest, ReplayWaitsForItsEndToBeSealed) {
  CapturedLog log("trace");
  const auto s = begin_capture();
  seal_span(s, secs(0), secs(10));
  // With the live edge at 11.5 s, the last 10 s are [1.5 s, 11.5 s], though sealed media ends at
  // 10 s. The budget is the missing 1.5 s plus two segments of 2 s, which gives 5.5 s.
  record().live->raise(secs(11.5));
  auto answer = command(api::Command(cmd::SaveReplay{10}));
  ASSERT_TRUE(answer) << refusal(answer).second;
  EXPECT_EQ(answer->get<api::bodies::Clip>()->clip.range, (pl::MediaRange{secs(1.5), secs(11.5)}));
  const auto queued = log.with("cut queued");
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_NE(queued[0].find("length_ms=10000 unrecorded_ms=1500 budget_ms=5500"), std::string::npos) << queued[0];
  ASSERT_EQ(state_->pending_cuts.size(), 1u);
  EXPECT_EQ(state_->pending_cuts[0].budget, std::chrono::microseconds(5'500'000));
  // The cut waits only in pending_cuts for now: it has no entry in jobs and has not been logged as
  // recorded.
  EXPECT_TRUE(log.with("cut range recorded").empty());
  EXPECT_TRUE(state_->jobs.empty());

  seal(s, secs(10), secs(11));  // not yet
  EXPECT_EQ(state_->pending_cuts.size(), 1u);
  // The segment before ended at 11 s, short of 11.5 s. This one runs to 13 s and so covers the
  // end, and the cut moves from pending_cuts to jobs within the same call.
  seal(s, secs(11), secs(13));
  EXPECT_TRUE(state_->pending_cuts.empty());
  EXPECT_EQ(log.with("cut range recorded").size(), 1u);
  EXPECT_EQ(state_->jobs.size(), 1u);
}

TEST_F(ClipsCutTest, OnlyTheCoveredCutOfThisSessionStarts) {
  const auto a = begin_capture(true);
  // Only one capture fits the running slot, so the second session is kept in captures, and its
  // cuts wait in the same queue.
  const auto b = begin_capture(false);
  seal_span(a, secs(0), secs(4));
  seal_span(b, secs(0), secs(4));
  // The three cuts end at 6 s, 5 s and 5 s while both sessions are sealed to 4 s, so all of them
  // wait. The one that is to start is queued last, which shows that earlier entries do not block
  // it.
  ASSERT_TRUE(create(a, secs(0), secs(6)));
  ASSERT_TRUE(create(b, secs(0), secs(5)));
  ASSERT_TRUE(create(a, secs(0), secs(5)));
  seal(a, secs(4), secs(5));
  // Sealing a to 5 s covers only its second cut. Its first still lacks a second, b's cut ends at 5
  // s too but b is sealed only to 4 s, and the two left keep their order.
  ASSERT_EQ(state_->pending_cuts.size(), 2u);
  EXPECT_EQ(state_->pending_cuts[0].session_id, a);
  EXPECT_EQ(state_->pending_cuts[0].range.end, secs(6));
  EXPECT_EQ(state_->pending_cuts[1].session_id, b);
}

// Waiting exactly the budget is not overdue; one microsecond more fails the cut and its clip.
TEST_F(ClipsCutTest, WatchdogFailsCutsWaitingPastTheirBudget) {
  CapturedLog log("trace");
  const auto s = begin_capture();
  seal_span(s, secs(0), secs(4));
  auto made = create(s, secs(2), secs(5));
  ASSERT_TRUE(made);
  ASSERT_EQ(state_->pending_cuts.size(), 1u);
  // These are copied out because the entry is gone once the cut fails.
  const auto queued_at = state_->pending_cuts[0].queued_at;
  const auto job = state_->pending_cuts[0].job.id;
  const auto budget = state_->pending_cuts[0].budget;
  // The cut ends 1 s past the sealed 4 s, and two segments of 2 s are added: 5 s in all.
  EXPECT_EQ(budget, std::chrono::microseconds(5'000'000));
  // A waiting cut already holds a lease on its segments, so retention cannot take them while it
  // waits.
  EXPECT_EQ(indexes_[s]->lease_count(), 1u);

  // The time is passed in, so the limit can be tested to the microsecond without sleeping.
  wait(orch_clips::watch_cuts(*state_, queued_at + budget));
  EXPECT_EQ(state_->pending_cuts.size(), 1u);
  wait(orch_clips::watch_cuts(*state_, queued_at + budget + std::chrono::microseconds(1)));
  EXPECT_TRUE(state_->pending_cuts.empty());
  // Failing the cut must also give up its lease, or the segments would stay held for a clip that
  // will never be made.
  EXPECT_EQ(indexes_[s]->lease_count(), 0u);
  const std::string reason = "the recording stopped before the end of the clip was saved";
  EXPECT_EQ(stored_job(job)->state, jobs::JobState(jobs::JobStateKinds::Failed{reason}));
  EXPECT_EQ(stored_clip(made->id)->clip.state, pl::ClipState(pl::ClipFailed{reason}));
  const auto warned = log.with("cut stalled waiting for its range to be recorded");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_NE(warned[0].find("WARN ovist_recorder::orchestrator::watchdog"), std::string::npos) << warned[0];
  // The wait was 5,000,001 µs, which is cut down to whole milliseconds in the log and so reads the
  // same as the budget.
  EXPECT_NE(warned[0].find("waited_ms=5000 budget_ms=5000"), std::string::npos) << warned[0];
}

// A started cut that runs longer than its range plus two segments is stopped.
TEST_F(ClipsCutTest, WatchdogStopsCutsRunningPastTheirClip) {
  CapturedLog log("trace");
  const auto s = begin_capture();
  seal_span(s, secs(0), secs(4));
  // All of [1 s, 4 s] is sealed, so the cut skips the queue and is a job at once.
  auto made = create(s, secs(1), secs(4));
  ASSERT_TRUE(made);
  ASSERT_EQ(state_->jobs.size(), 1u);
  auto& entry = state_->jobs.begin()->second;
  // The id is copied now, since entry refers into the jobs map and is no longer valid after the
  // watchdog removes the job.
  const auto job = entry.job.id;
  const auto started = std::chrono::steady_clock::now();
  // Set by hand so that the running time measured by the watchdog is exact.
  entry.started_at = started;
  // The range is 3 s long and two segments add 4 s, so the limit is 7 s. Running for exactly that
  // long is still allowed.
  const auto limit = std::chrono::microseconds(3 * kSec + 4 * kSec);
  wait(orch_clips::watch_cuts(*state_, started + limit));
  ASSERT_EQ(state_->jobs.size(), 1u);
  wait(orch_clips::watch_cuts(*state_, started + limit + std::chrono::microseconds(1)));
  EXPECT_TRUE(state_->jobs.empty());
  const std::string reason = "saving took longer than the clip itself, so it was stopped";
  EXPECT_EQ(stored_job(job)->state, jobs::JobState(jobs::JobStateKinds::Failed{reason}));
  EXPECT_EQ(stored_clip(made->id)->clip.state, pl::ClipState(pl::ClipFailed{reason}));
  const auto warned = log.with("cut stalled and was stopped");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_NE(warned[0].find("ran_ms=7000 budget_ms=7000"), std::string::npos) << warned[0];
}

// When the session ends first, a waiting cut gets what was sealed, or fails.
TEST_F(ClipsCutTest, SessionEndingFirstClipsOrFailsWaitingCuts) {
  const auto s = begin_capture();
  seal_span(s, secs(0), secs(10));
  // Media is sealed to 10 s. This range has 2 s of it, while the next one begins right at 10 s and
  // has none, so the two must end differently.
  auto partly = create(s, secs(8), secs(14));
  auto after = create(s, secs(10), secs(14));
  ASSERT_TRUE(partly && after);
  ASSERT_EQ(state_->pending_cuts.size(), 2u);
  // The capture is gone and the session ended at its last sealed media.
  state_->capture = orch::capture::slots::Idle{};
  end(s);
  // No further segment will be sealed, so the hook is called directly to settle the waiting cuts
  // against the ended session.
  wait(orch_clips::start_cut_when_recorded(*state_, s));
  EXPECT_TRUE(state_->pending_cuts.empty());
  ASSERT_EQ(state_->jobs.size(), 1u);
  const auto& started = state_->jobs.begin()->second;
  EXPECT_EQ(started.job.spec.get<jobs::JobSpecKinds::Cut>()->clip_id, partly->id);
  EXPECT_EQ(stored_clip(after->id)->clip.state,
            pl::ClipState(pl::ClipFailed{"the session ended before the range was recorded"}));
  const auto finished = [&] { return stored_clip(partly->id)->clip.state.is<pl::ClipReady>(); };
  ASSERT_TRUE(run_until(finished));
  // The asked end of 14 s is pulled back to the last sealed media at 10 s. The start stays exact
  // because 8 s is where a segment begins.
  EXPECT_EQ(stored_clip(partly->id)->clip.range, (pl::MediaRange{secs(8), secs(10)}));
}

TEST_F(ClipsCutTest, SessionRangeChecks) {
  // The window holds the start of the kept media, the end of the sealed media and whether the
  // session has ended. An end past the window is refused while the session is live, but shortened
  // to the window once it has ended.
  const SessionWindow live{secs(60), secs(65), false};
  const SessionWindow ended{secs(60), secs(65), true};
  // Without a start, nothing is held yet, and the refusal names the window's end, 65 s, as the
  // point media is held from.
  const SessionWindow empty{std::nullopt, secs(65), false};
  struct Case {
    pl::MediaRange range;
    SessionWindow window;
    std::string outcome;
  };
  const std::vector<Case> cases{
      {{secs(61), secs(70)}, live, "range ends at MediaTime(70000000) but the session is only sealed until "
                                   "MediaTime(65000000)"},
      {{secs(50), secs(62)}, live, "range starts at MediaTime(50000000) but the buffer only holds media from "
                                   "MediaTime(60000000)"},
      {{secs(50), secs(62)}, empty, "range starts at MediaTime(50000000) but the buffer only holds media from "
                                    "MediaTime(65000000)"},
      {{secs(62), secs(62)}, live, "range must be non-empty and start at or after 0"},
      {{secs(-1), secs(62)}, live, "range must be non-empty and start at or after 0"},
      {{secs(65), secs(70)}, ended, "range starts after the session ended at 65000000 µs"},
      {{secs(61), secs(70)}, ended, "[61000000, 65000000]"},
      {{secs(60), secs(65)}, live, "[60000000, 65000000]"},
  };
  for (const auto& c : cases) {
    auto got = orch_clips::check_range_in_session(c.range, c.window);
    // Both outcomes become text, the accepted range as its two ends in microseconds, so that one
    // column of the table can hold either.
    const auto text = got ? fmt::format("[{}, {}]", got->start.value, got->end.value) : got.error().to_api_error().message;
    EXPECT_EQ(text, c.outcome) << c.range.start.value << ".." << c.range.end.value;
  }
}

// 30 s asked over a buffer that keeps media from 100 s, sealed to 112 s, with the live edge at
// 113 s: [100 s, 113 s], waiting for 113 s to be sealed.
TEST_F(ClipsCutTest, ReplayStartsAtTheBufferStart) {
  const auto s = begin_capture(true, secs(12));
  seal_span(s, secs(80), secs(112));
  // Sealed to 112 s with 12 s kept, the index has dropped everything before 100 s.
  ASSERT_EQ(indexes_[s]->list().front().start, secs(100));
  record().live->raise(secs(113));
  // 30 s back from the live edge at 113 s would be 83 s, which is no longer held, so the start is
  // moved up to 100 s instead of the save being refused.
  auto answer = command(api::Command(cmd::SaveReplay{30}));
  ASSERT_TRUE(answer) << refusal(answer).second;
  EXPECT_EQ(answer->get<api::bodies::Clip>()->clip.range, (pl::MediaRange{secs(100), secs(113)}));
  EXPECT_EQ(state_->pending_cuts.size(), 1u);
  // This segment holds 113 s, so the cut can leave the queue.
  seal(s, secs(112), secs(114));
  EXPECT_TRUE(state_->pending_cuts.empty());
}

games::GameEvent event(const SessionId& s, double at, games::GameEventKind kind) {
  games::GameEvent e;
  e.session_id = s;
  e.at = secs(at);
  e.kind = std::move(kind);
  e.game = ovist_protocol::GameId{"cs2"};
  return e;
}

// A window opens 2 s before the start event and closes 3 s after the end event, held within 0 and
// the live end. A round from 10 s to 20 s gives [8 s, 23 s]; one that ends at 29 s would give 32 s
// and is held to 30 s. With no end event the window runs to the live end.
TEST_F(ClipsCutTest, RoundAndMatchWindows) {
  const SessionId s = SessionId::generate();
  using K = games::GameEventKind;
  struct Case {
    std::string name;
    std::vector<games::GameEvent> events;
    double live_end;
    bool round;
    std::optional<std::pair<double, double>> window;
  };
  const std::vector<Case> cases{
      {"round being played", {event(s, 10, K(games::RoundStart{1}))}, 30, true, {{8, 30}}},
      {"finished round",
       {event(s, 10, K(games::RoundStart{1})), event(s, 20, K(games::RoundEnd{1, true}))}, 30, true, {{8, 23}}},
      {"round end close to the live end",
       {event(s, 10, K(games::RoundStart{1})), event(s, 29, K(games::RoundEnd{1, true}))}, 30, true, {{8, 30}}},
      {"start near 0", {event(s, 1, K(games::RoundStart{1}))}, 30, true, {{0, 30}}},
      {"a start after the live end is ignored",
       {event(s, 10, K(games::RoundStart{1})), event(s, 40, K(games::RoundStart{2}))}, 30, true, {{8, 30}}},
      {"no round", {event(s, 10, K(games::MatchStart{}))}, 30, true, std::nullopt},
      {"match", {event(s, 5, K(games::MatchStart{})), event(s, 25, K(games::MatchEnd{}))}, 40, false, {{3, 28}}},
  };
  for (const auto& c : cases) {
    const auto got = c.round ? orch_clips::last_round_range(c.events, secs(c.live_end))
                             : orch_clips::last_match_range(c.events, secs(c.live_end));
    // A null window in the table means that no range may be found.
    if (!c.window) {
      EXPECT_FALSE(got) << c.name;
      continue;
    }
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(*got, (pl::MediaRange{secs(c.window->first), secs(c.window->second)})) << c.name;
  }
}

TEST_F(ClipsCutTest, QuickCutTitlesAndRefusals) {
  const auto s = begin_capture();
  seal_span(s, secs(0), secs(40));
  using K = games::GameEventKind;
  using QC = pl::QuickCut;
  // No game event is stored yet, so the command is refused as not found although 40 s of media are
  // there.
  auto round = command(api::Command(cmd::QuickCut{QC(ovist_protocol::json::Unit<"thisRound">{})}));
  EXPECT_EQ(refusal(round), std::make_pair(ErrorCode::not_found, std::string("no round was detected in this session")));
  // The second MatchStart names no map. The title checked below still carries the map of the
  // first, so an event without one must not wipe out what an earlier event gave.
  for (const auto& e : {event(s, 2, K(games::MatchStart{std::string("de_dust2"), std::nullopt})),
                        event(s, 5, K(games::MatchStart{})), event(s, 10, K(games::RoundStart{3}))})
    ok(library::sessions::insert_game_event(lib(), e));
  round = command(api::Command(cmd::QuickCut{QC(ovist_protocol::json::Unit<"thisRound">{})}));
  ASSERT_TRUE(round) << refusal(round).second;
  EXPECT_EQ(round->get<api::bodies::Clip>()->clip.title, "Round 3");
  // The round started at 10 s and has no end, so the range is 2 s earlier up to the live end at 40
  // s.
  EXPECT_EQ(round->get<api::bodies::Clip>()->clip.range, (pl::MediaRange{secs(8), secs(40)}));
  auto match = command(api::Command(cmd::QuickCut{QC(ovist_protocol::json::Unit<"thisMatch">{})}));
  ASSERT_TRUE(match) << refusal(match).second;
  EXPECT_EQ(match->get<api::bodies::Clip>()->clip.title, "Match on de_dust2");
  auto last = command(api::Command(cmd::QuickCut{QC(pl::LastSeconds{5})}));
  ASSERT_TRUE(last) << refusal(last).second;
  EXPECT_EQ(last->get<api::bodies::Clip>()->clip.title, "Last 5 seconds");
  EXPECT_EQ(last->get<api::bodies::Clip>()->clip.origin, pl::ClipOrigin(pl::QuickCutOrigin{QC(pl::LastSeconds{5})}));
}

TEST_F(ClipsCutTest, QuickCutBeforeTheBufferIsExpired) {
  const auto s = begin_capture(true, secs(10));
  // With 10 s kept out of 40 s sealed, the buffer holds media from 30 s only.
  seal_span(s, secs(0), secs(40));
  using K = games::GameEventKind;
  ok(library::sessions::insert_game_event(lib(), event(s, 10, K(games::RoundStart{1}))));
  ok(library::sessions::insert_game_event(lib(), event(s, 15, K(games::RoundEnd{1, false}))));
  // The round from 10 s to 15 s gives the window [8 s, 18 s], all of it gone from the buffer.
  // Unlike a replay, whose start moves up to the buffer, a quick cut is refused with its own code,
  // expired.
  auto round = command(api::Command(cmd::QuickCut{pl::QuickCut(ovist_protocol::json::Unit<"thisRound">{})}));
  EXPECT_EQ(refusal(round),
            std::make_pair(ErrorCode::expired, std::string("range starts at MediaTime(8000000) but the buffer only "
                                                           "holds media from MediaTime(30000000)")));
}

TEST_F(ClipsCutTest, KillTags) {
  const SessionId s = SessionId::generate();
  using K = games::GameEventKind;
  auto kill = [&](double at, std::uint32_t streak, bool headshot, std::optional<std::string> weapon) {
    return event(s, at, K(games::Kill{streak, headshot, std::move(weapon)}));
  };
  // Seven kills lie within 10 s to 20 s, with both ends counted. The kill at 25 s with its streak
  // of 9 and weapon Z falls outside, and the death is not a kill.
  const std::vector<games::GameEvent> seven{
      kill(10, 1, false, "A"), kill(11, 2, true, "B"), kill(12, 3, false, "B"), kill(13, 5, true, "A"),
      kill(14, 1, false, "C"), kill(15, 1, false, std::nullopt), kill(20, 2, false, std::nullopt),
      kill(25, 9, true, "Z"), event(s, 12, K(games::Death{}))};
  // The highest streak inside the range is 5, which gives "Ace". Weapons A and B have two kills
  // each, and the tie goes to A; kills without a weapon name count towards the total only.
  EXPECT_EQ(orch_clips::clip_kill_tags(seven, secs(10), secs(20)),
            (std::vector<std::string>{"Ace", "7 kills", "Headshot", "A"}));
  // A range of a single instant still includes a kill at that instant. One kill gets the singular
  // form, and with no headshot or weapon there are no further tags.
  EXPECT_EQ(orch_clips::clip_kill_tags({kill(5, 1, false, std::nullopt)}, secs(5), secs(5)),
            (std::vector<std::string>{"1 kill"}));
  // Starting just after the kill leaves it out, and the list is then empty instead of saying "0
  // kills".
  EXPECT_EQ(orch_clips::clip_kill_tags({kill(5, 1, false, std::nullopt)}, secs(5.000001), secs(9)),
            std::vector<std::string>{});
}

// A clip whose row went while its cut ran: the new file is deleted and nothing is written.
TEST_F(ClipsCutTest, FinishingTheCutOfAClipThatIsGoneDeletesTheFile) {
  make_state();
  const auto file = footage() / "clips" / "gone.sim";
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << "x";
  jobs::Job job;
  job.id = ovist_protocol::JobId::generate();
  job.spec = jobs::JobSpec(jobs::JobSpecKinds::Cut{});
  ok(library::jobs::insert_job(lib(), job));
  // The clip id is freshly made and matches no row, as if the clip had been deleted during the
  // cut. Without the deletion checked below, the output would stay on disk with no clip pointing
  // to it.
  wait(orch_clips::finish_cut(*state_, job, ClipId::generate(),
                         media::JobOutputs::Cut{file, pl::MediaRange{secs(0), secs(1)}, 1}, std::nullopt));
  EXPECT_FALSE(std::filesystem::exists(file));
}

// A re-cut through createJob: the clip gets the new range and a new file, and its earlier file
// goes only once the new one is in place.
TEST_F(ClipsCutTest, ARecutMakesTheClipReadyWithTheNewRangeAndRemovesTheEarlierFileAfterwards) {
  const auto s = begin_capture();
  const auto id = ready_replay(s);
  // ready_replay can only note its failures, so the test has to stop here before it dereferences a
  // row that may not exist.
  ASSERT_FALSE(HasFailure());
  const auto first_file = *stored_clip(id)->file;

  // The spec carries the id of an existing clip, so this cuts that clip again instead of making a
  // new one. The new range lies before the first one, and its segments are still held because the
  // session keeps everything.
  auto recut = wait(orch_clips::create_job(
      *state_, jobs::JobSpec(jobs::JobSpecKinds::Cut{s, pl::MediaRange{secs(4), secs(10)}, jobs::CutPrecision::keyframe, id}),
      jobs::Placement(jobs::PlacementKinds::Local{})));
  ASSERT_TRUE(recut) << recut.error().text;
  EXPECT_TRUE(stored_clip(id)->clip.state.is<pl::ClipPending>());
  // The earlier file must survive while the clip is pending, or a failed or cancelled re-cut would
  // leave the clip with nothing.
  EXPECT_TRUE(std::filesystem::exists(first_file));
  ASSERT_TRUE(run_until([&] { return stored_clip(id)->clip.state.is<pl::ClipReady>(); }));
  const auto row = *stored_clip(id);
  // 4 s and 10 s are both segment borders, so the keyframe cut gives exactly the asked range.
  EXPECT_EQ(row.clip.range, (pl::MediaRange{secs(4), secs(10)}));
  ASSERT_TRUE(row.file);
  EXPECT_NE(*row.file, first_file);
  EXPECT_TRUE(std::filesystem::exists(*row.file));
  EXPECT_FALSE(std::filesystem::exists(first_file));
  // The size must have been written again for the new file, not carried over from the first cut.
  EXPECT_EQ(row.clip.size, Bytes{std::filesystem::file_size(*row.file)});
}

// A re-cut cancelled before its outcome is handled: the clip keeps its earlier range, state and
// file.
TEST_F(ClipsCutTest, ACancelledRecutLeavesTheClipAsItWas) {
  const auto s = begin_capture();
  const auto id = ready_replay(s);
  ASSERT_FALSE(HasFailure());
  // A full copy of the row, taken while the clip is ready, to compare with after the cancel.
  const auto before = *stored_clip(id);

  auto recut = wait(orch_clips::create_job(
      *state_, jobs::JobSpec(jobs::JobSpecKinds::Cut{s, pl::MediaRange{secs(4), secs(10)}, jobs::CutPrecision::keyframe, id}),
      jobs::Placement(jobs::PlacementKinds::Local{})));
  ASSERT_TRUE(recut) << recut.error().text;
  // Shows that the re-cut had really touched the row, so the checks below prove a restore and not
  // just an untouched clip.
  EXPECT_TRUE(stored_clip(id)->clip.state.is<pl::ClipPending>());
  // No message is handled between creating and cancelling the job, so even a cut the backend has
  // already finished has not been applied to the clip.
  auto cancelled = wait(orch_clips::cancel_job(*state_, *state_, *state_, recut->id));
  ASSERT_TRUE(cancelled) << cancelled.error().text;
  const auto after = *stored_clip(id);
  EXPECT_EQ(after.clip.range, before.clip.range);
  EXPECT_TRUE(after.clip.state.is<pl::ClipReady>());
  EXPECT_EQ(after.file, before.file);
  // The comparison above would also pass with both files unset, so the earlier file must be known
  // to be set before its path is used.
  ASSERT_TRUE(before.file);
  EXPECT_TRUE(std::filesystem::exists(*before.file));
}

}  // namespace
}  // namespace ovist_recorder::testing
