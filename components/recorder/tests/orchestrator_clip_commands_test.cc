// The clip commands that act on clips and sessions already made, over a fake capture, the
// simulated job runner and a real library: cutClip (from the session or the clip's own file),
// updateClip (edits and re-cuts), and the trash of clips and sessions with its events.
#include <gtest/gtest.h>

#include <fstream>

#include "orchestrator_clips_cut_support.h"
#include "recorder/library/clips.h"
#include "recorder/library/jobs.h"
#include "recorder/library/sessions.h"
#include "orchestrator_seams.h"

namespace ovist_recorder::testing {
namespace {

namespace orch_clips = ::ovist_recorder::orchestrator::clips;
namespace cmd = ovist_protocol::api::commands;
using ovist_protocol::api::ErrorCode;
using Refusal = std::pair<ErrorCode, std::string>;

// Runs each command to its answer, then checks three views of the result: the reply, the rows
// stored in the library, and the events drained from a subscription. An answer does not mean the
// work is done, since cuts finish in a job, so tests that need the file wait with pump_until.
class ClipCommandsTest : public FakeCaptureTest {
 protected:
  orch::DispatchReply command(api::Command c) { return wait(orch::answers::dispatch(*state_, std::move(c))); }

  // Flattens a reply to a code and message so one EXPECT_EQ compares both. A command that
  // unexpectedly succeeded becomes internal plus its serialized body, which shows in the failure
  // output. A check on the internal code alone therefore proves nothing unless ASSERT_FALSE on the
  // reply comes first.
  static Refusal refusal(const orch::DispatchReply& r) {
    if (r) return {ErrorCode::internal, "<answered " + r->serialize() + ">"};
    auto e = r.error().to_api_error();
    return {e.code, e.message};
  }
  // The check is non-fatal, so on a refusal the test goes on with a default clip and the refusal's
  // text is in the failure output.
  static pl::Clip clip_of(const orch::DispatchReply& r) {
    EXPECT_TRUE(r) << refusal(r).second;
    return r ? r->get<api::bodies::Clip>()->clip : pl::Clip{};
  }

  // Reads the row afresh on each call, so it shows what was persisted and not what a reply
  // claimed. It is also how tests reach the file path, which sits beside the clip in the row.
  library::clips::ClipRow stored(const ClipId& id) {
    auto row = ok(library::clips::get_clip(lib(), id));
    EXPECT_TRUE(row.has_value());
    return row ? *row : library::clips::ClipRow{};
  }

  // A ready clip over [start, end] of the running capture's session, its file made.
  pl::Clip ready_clip(const SessionId& s, MediaTime start, MediaTime end) {
    orch_clips::ClipRequest request{"Opening", pl::ClipOrigin(pl::TimelineCutOrigin{}), s, pl::MediaRange{start, end},
                               jobs::CutPrecision::keyframe};
    auto made = wait(orch_clips::create_clip(*state_, std::move(request)));
    EXPECT_TRUE(made) << made.error().text;
    // The create call returns before the file is made. The clip is read again afterwards because
    // the value in `made` was taken before the job ended.
    EXPECT_TRUE(pump_until([&] { return stored(made->id).clip.state.is<pl::ClipReady>(); }));
    return stored(made->id).clip;
  }

  // An ended session whose segment rows cover [0, 20 s] while its folder is not there: its
  // range checks pass and every cut from it fails to queue.
  SessionId broken_session() {
    // Keeps a state the test has already made, so this helper can also come later in a test.
    if (!state_) make_state();
    const auto id = SessionId::generate();
    auto s = new_session(id);
    // Set before the insert so the stored row carries the path. Nothing here creates the "nowhere"
    // folder.
    s.dir = (data_dir() / "nowhere" / id.to_string()).string();
    ok(library::sessions::insert_session(lib(), s));
    // Ten segments of 2 s each: segment 0 starts at 0 s and segment 9 starts at 18 s and runs to
    // 20 s. The rows are contiguous, so a span such as 4 s to 12 s looks fully covered.
    for (std::uint32_t i = 0; i < 10; ++i) {
      const pl::SegmentInfo info{id, SegmentSeq{i}, secs(2.0 * i), secs(2), Bytes{100}};
      ok(library::sessions::insert_segment(lib(), info, std::filesystem::path(s.dir) / fmt::format("{:08}.mp4", i)));
    }
    // A session still recording cannot be deleted, so it must be ended for the trash check that
    // follows a failed cut.
    end(id);
    return id;
  }
  // A ready clip row stored straight into the library, with a file on disk.
  pl::Clip stored_ready_clip(const SessionId& s, MediaTime start, MediaTime end) {
    auto clip = make_clip(s);
    clip.range = pl::MediaRange{start, end};
    ok(library::clips::insert_clip(lib(), clip));
    // The content is not media; the file gives the row a path that a later read can be compared
    // against.
    const auto file = data_dir() / (clip.id.to_string() + ".sim");
    std::ofstream(file) << "clip";
    ok(library::clips::set_clip_file(lib(), clip.id, file));
    return clip;
  }
};

TEST_F(ClipCommandsTest, CutClipCutsFromTheSessionAndFromTheClipFileOnceFootageExpired) {
  const auto s = begin_capture();
  seal_span(s, secs(0), secs(30));
  const auto source = ready_clip(s, secs(4), secs(16));

  // Unknown clip, then a cut from the session's segments with its title copied.
  const auto unknown = ClipId::generate();
  EXPECT_EQ(refusal(command(cmd::CutClip{unknown, {secs(5), secs(8)}, std::nullopt})),
            Refusal(ErrorCode::not_found, "clip " + unknown.to_string() + " does not exist"));
  // A title of blanks counts as no title, so the new clip takes "Opening" from its source.
  const auto from_session = clip_of(command(cmd::CutClip{source.id, {secs(5), secs(8)}, std::string("  ")}));
  EXPECT_EQ(from_session.title, "Opening");
  EXPECT_EQ(from_session.origin, pl::ClipOrigin(pl::TimelineCutOrigin{}));
  EXPECT_EQ(from_session.state, pl::ClipState(pl::ClipPending{}));
  // The span 5 s to 8 s lies in segments that are dropped next, so this cut has to finish before
  // they go.
  ASSERT_TRUE(pump_until([&] { return stored(from_session.id).clip.state.is<pl::ClipReady>(); }));

  // The session's first 10 s are gone: a span inside the clip comes from the clip's file, one
  // reaching outside it is refused.
  ok(library::sessions::drop_segment(lib(), s, {SegmentSeq{0}, SegmentSeq{1}, SegmentSeq{2}, SegmentSeq{3}, SegmentSeq{4}},
                                     UnixMillis{9000}));
  // Subscribing after the earlier cuts keeps their job events out of the search for this cut's
  // job.
  auto sub = events_.subscribe();
  // The span starts at 6 s, before the 10 s where the session's footage now begins, but it lies
  // within the source clip's 4 s to 16 s.
  const auto from_file = clip_of(command(cmd::CutClip{source.id, {secs(6), secs(12)}, std::string("Mid")}));
  EXPECT_EQ(from_file.title, "Mid");
  EXPECT_EQ(from_file.range, (pl::MediaRange{secs(6), secs(12)}));
  std::optional<jobs::JobSpec> spec;
  for (const auto& e : drain(sub))
    if (const auto* j = e.get<st::DaemonEventKinds::JobUpdated>()) spec = j->job.spec;
  ASSERT_TRUE(spec);
  // The job names the new clip, not the source clip whose file it reads.
  EXPECT_EQ(spec->get<jobs::JobSpecKinds::Cut>()->clip_id, from_file.id);
  // Waits for the clip to leave pending, not for ready, so a failed cut ends the wait at once and
  // shows its state in the next comparison.
  ASSERT_TRUE(pump_until([&] { return !stored(from_file.id).clip.state.is<pl::ClipPending>(); }));
  EXPECT_EQ(stored(from_file.id).clip.state, pl::ClipState(pl::ClipReady{}));

  // 2 s is before the clip's own start at 4 s, so the clip's file cannot stand in for the lost
  // footage. The message gives times in microseconds: 2 s is 2000000.
  EXPECT_EQ(refusal(command(cmd::CutClip{source.id, {secs(2), secs(12)}, std::nullopt})),
            Refusal(ErrorCode::expired,
                    "range starts at MediaTime(2000000) but the buffer only holds media from MediaTime(10000000)"));
  // An empty span is refused even though 8 s lies inside the clip.
  EXPECT_EQ(refusal(command(cmd::CutClip{source.id, {secs(8), secs(8)}, std::nullopt})),
            Refusal(ErrorCode::bad_request, "range must be non-empty and start at or after 0"));
}

// A cut that cannot be queued leaves no clip pending for ever: it is failed with the refusal's
// text, announced, and its session can go to the trash.
TEST_F(ClipCommandsTest, ACutThatCannotQueueFailsItsClip) {
  const auto s = broken_session();
  // The clip has a file, but the segment rows still claim its span, so the cut goes to the session
  // and fails there.
  const auto source = stored_ready_clip(s, secs(2), secs(10));
  auto sub = events_.subscribe();

  const auto cut = command(cmd::CutClip{source.id, {secs(4), secs(6)}, std::nullopt});
  ASSERT_FALSE(cut);
  const auto [code, text] = refusal(cut);
  EXPECT_EQ(code, ErrorCode::internal);
  // The same failure reached through the other command, which cuts straight from the session
  // without a source clip.
  const auto range = command(cmd::CutRange{s, {secs(4), secs(6)}, jobs::CutPrecision::exact, std::nullopt});
  ASSERT_FALSE(range);

  std::vector<pl::Clip> created;
  std::vector<pl::Clip> updated;
  // Events arrive in command order, so index 0 belongs to the CutClip and index 1 to the CutRange.
  for (const auto& e : drain(sub)) {
    if (const auto* c = e.get<st::DaemonEventKinds::ClipCreated>()) created.push_back(c->clip);
    if (const auto* u = e.get<st::DaemonEventKinds::ClipUpdated>()) updated.push_back(u->clip);
  }
  ASSERT_EQ(created.size(), 2u);
  ASSERT_EQ(updated.size(), 2u);
  EXPECT_EQ(updated[0].id, created[0].id);
  // The text kept in the failed state is the same one the caller was given.
  EXPECT_EQ(stored(created[0].id).clip.state, pl::ClipState(pl::ClipFailed{text}));
  EXPECT_EQ(stored(created[1].id).clip.state, pl::ClipState(pl::ClipFailed{refusal(range).second}));
  // A clip left pending would make this a conflict, because a session that is finishing clips
  // cannot be deleted.
  EXPECT_TRUE(command(cmd::DeleteSessions{{s}}));
}

TEST_F(ClipCommandsTest, UpdateClipEditsAndRefusals) {
  const auto s = begin_capture();
  seal_span(s, secs(0), secs(20));
  const auto clip = ready_clip(s, secs(4), secs(10));
  const auto unknown = ClipId::generate();
  // Builds a patch holding just the fields the lambda sets; a field left unset means no change.
  auto patch = [](auto&& fill) {
    pl::ClipPatch p;
    fill(p);
    return p;
  };

  EXPECT_EQ(refusal(command(cmd::UpdateClip{unknown, {}})),
            Refusal(ErrorCode::not_found, "clip " + unknown.to_string() + " does not exist"));
  EXPECT_EQ(refusal(command(cmd::UpdateClip{clip.id, patch([](auto& p) { p.title = " \t "; })})),
            Refusal(ErrorCode::bad_request, "title must not be empty"));
  // A refused patch leaves the row exactly as it was.
  EXPECT_EQ(stored(clip.id).clip, clip);

  // An empty patch writes nothing and still announces the clip.
  auto sub = events_.subscribe();
  const auto same = clip_of(command(cmd::UpdateClip{clip.id, {}}));
  EXPECT_EQ(same, clip);
  EXPECT_EQ(stored(clip.id).clip, clip);
  auto seen = drain(sub);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].get<st::DaemonEventKinds::ClipUpdated>()->clip, clip);

  // A title kept as given, untrimmed; a range equal to the clip's is no re-cut.
  const auto renamed = clip_of(command(cmd::UpdateClip{clip.id, patch([&](auto& p) {
                                                         p.title = " Ace ";
                                                         p.starred = true;
                                                         p.range = clip.range;
                                                       })}));
  EXPECT_EQ(renamed.title, " Ace ");
  EXPECT_TRUE(renamed.starred);
  // A re-cut would have answered with a pending clip.
  EXPECT_EQ(renamed.state, pl::ClipState(pl::ClipReady{}));
  EXPECT_EQ(stored(clip.id).clip.title, " Ace ");
  for (const auto& e : drain(sub)) EXPECT_FALSE(e.get<st::DaemonEventKinds::JobUpdated>());

  // A pending clip's span cannot change.
  const auto pending = clip_of(command(cmd::CutRange{s, {secs(12), secs(16)}, jobs::CutPrecision::keyframe, std::nullopt}));
  // The test does not wait for the cut to finish, so the clip is still pending. The span 12 s to
  // 14 s is itself valid, which leaves the state as the reason for the refusal.
  EXPECT_EQ(refusal(command(cmd::UpdateClip{pending.id, patch([](auto& p) { p.range = pl::MediaRange{secs(12), secs(14)}; })})),
            Refusal(ErrorCode::conflict, "the clip is still being written"));
  // This clip is ready, so the refusal comes from the range, which starts below 0.
  EXPECT_EQ(refusal(command(cmd::UpdateClip{clip.id, patch([](auto& p) { p.range = pl::MediaRange{secs(-1), secs(14)}; })})),
            Refusal(ErrorCode::bad_request, "range must be non-empty and start at or after 0"));
}

// A new span re-cuts the clip: pending with the new range, clipUpdated before its job, then
// ready again.
TEST_F(ClipCommandsTest, UpdateClipRecutsANewSpan) {
  const auto s = begin_capture();
  seal_span(s, secs(0), secs(20));
  const auto clip = ready_clip(s, secs(4), secs(10));
  auto sub = events_.subscribe();
  pl::ClipPatch p;
  // The new span runs past the old clip's end at 10 s, so the old file could not supply it; the
  // session's 0 s to 20 s does.
  p.range = pl::MediaRange{secs(6), secs(14)};
  const auto recut = clip_of(command(cmd::UpdateClip{clip.id, p}));
  EXPECT_EQ(recut.range, *p.range);
  EXPECT_EQ(recut.state, pl::ClipState(pl::ClipPending{}));
  std::vector<std::string> order;
  for (const auto& e : drain(sub)) order.emplace_back(e.tag());
  // At least two, since further job updates may follow; the order of the first two is what
  // matters.
  ASSERT_GE(order.size(), 2u);
  EXPECT_EQ(order[0], "clipUpdated");
  EXPECT_EQ(order[1], "jobUpdated");
  ASSERT_TRUE(pump_until([&] { return stored(clip.id).clip.state.is<pl::ClipReady>(); }));
  EXPECT_EQ(stored(clip.id).clip.range, *p.range);
}

// A re-cut refused at its queueing step changes neither the range, the state nor the file; the
// title edit of the same patch stays stored.
TEST_F(ClipCommandsTest, ARecutThatCannotQueueLeavesTheSpanAsItWas) {
  const auto s = broken_session();
  const auto clip = stored_ready_clip(s, secs(2), secs(10));
  // Taken before the patch so that the file path can be compared along with the range and state.
  const auto before = stored(clip.id);
  auto sub = events_.subscribe();
  pl::ClipPatch p;
  p.title = "Renamed";
  // 4 s to 12 s is within the rows' 0 s to 20 s, so the range check passes and the failure comes
  // at queueing.
  p.range = pl::MediaRange{secs(4), secs(12)};
  const auto answer = command(cmd::UpdateClip{clip.id, p});
  ASSERT_FALSE(answer);
  EXPECT_EQ(refusal(answer).first, ErrorCode::internal);
  const auto after = stored(clip.id);
  EXPECT_EQ(after.clip.title, "Renamed");
  EXPECT_EQ(after.clip.range, before.clip.range);
  EXPECT_EQ(after.clip.state, pl::ClipState(pl::ClipReady{}));
  EXPECT_EQ(after.file, before.file);
  std::vector<pl::Clip> updated;
  for (const auto& e : drain(sub))
    if (const auto* u = e.get<st::DaemonEventKinds::ClipUpdated>()) updated.push_back(u->clip);
  // The title edit is announced once, with the old span, so a listener ends up with what is stored
  // even though the command was refused.
  ASSERT_EQ(updated.size(), 1u);
  EXPECT_EQ(updated[0], after.clip);
}

TEST_F(ClipCommandsTest, ClipsGoToTheTrashAndComeBack) {
  make_state();
  const auto s = add_session();
  end(s);
  auto clip = make_clip(s);
  ok(library::clips::insert_clip(lib(), clip));
  const auto unknown = ClipId::generate();
  auto sub = events_.subscribe();
  // Counts the clips a listing returns, with or without those in the trash.
  auto listed = [&](bool include_deleted) {
    pl::ClipFilter filter;
    filter.include_deleted = include_deleted;
    auto r = command(cmd::ListClips{filter});
    EXPECT_TRUE(r);
    return r ? r->get<api::bodies::Clips>()->clips.size() : 0u;
  };

  // An unknown id does not fail the batch: the known clip moves, and the event names that clip
  // alone.
  EXPECT_EQ(command(cmd::DeleteClips{{clip.id, unknown}})->serialize(), R"({"type":"empty"})");
  auto seen = drain(sub);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].get<st::DaemonEventKinds::ClipsDeleted>()->clip_ids, std::vector<ClipId>{clip.id});
  EXPECT_EQ(listed(false), 0u);
  EXPECT_EQ(listed(true), 1u);
  // Already in the trash, or unknown: nothing moves and nothing is announced.
  EXPECT_TRUE(command(cmd::DeleteClips{{clip.id, unknown}}));
  EXPECT_TRUE(drain(sub).empty());

  const auto restored = command(cmd::RestoreClips{{clip.id, unknown}});
  ASSERT_TRUE(restored);
  const auto* body = restored->get<api::bodies::Clips>();
  ASSERT_EQ(body->clips.size(), 1u);
  EXPECT_EQ(body->clips[0].id, clip.id);
  EXPECT_FALSE(body->next_cursor);
  // The key must be present with a null value, not left out of the JSON.
  EXPECT_NE(restored->serialize().find(R"("nextCursor":null)"), std::string::npos);
  seen = drain(sub);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].get<st::DaemonEventKinds::ClipUpdated>()->clip.id, clip.id);
  EXPECT_EQ(listed(false), 1u);
  // The clip is no longer in the trash, so restoring it again returns an empty list.
  EXPECT_TRUE(command(cmd::RestoreClips{{clip.id}})->get<api::bodies::Clips>()->clips.empty());
  EXPECT_TRUE(drain(sub).empty());
}

TEST_F(ClipCommandsTest, SessionsGoToTheTrashOnlyWhenEndedAndSettled) {
  const auto live = begin_capture();
  seal_span(live, secs(0), secs(4));
  const auto ended = add_session();
  end(ended);
  // Ended, but held back by the pending clip stored for it below.
  const auto finishing = add_session();
  end(finishing);
  auto pending = make_clip(finishing);
  pending.state = pl::ClipState(pl::ClipPending{});
  ok(library::clips::insert_clip(lib(), pending));
  auto sub = events_.subscribe();
  // Reads the column directly, so the check does not depend on any command's own view of the
  // trash.
  const auto trashed = [&](const SessionId& id) {
    return one("SELECT deleted_at IS NOT NULL FROM sessions WHERE id = '" + id.to_string() + "'") == "1";
  };

  // `ended` could be deleted by itself and comes first in the list. That it is still not trashed
  // afterwards shows that one refused session stops the whole batch.
  EXPECT_EQ(refusal(command(cmd::DeleteSessions{{ended, live}})),
            Refusal(ErrorCode::conflict, "session " + live.to_string() + " is still recording"));
  EXPECT_EQ(refusal(command(cmd::DeleteSessions{{ended, finishing}})),
            Refusal(ErrorCode::conflict, "session " + finishing.to_string() + " is finishing 1 clip(s)"));
  EXPECT_FALSE(trashed(ended));
  EXPECT_TRUE(drain(sub).empty());

  EXPECT_EQ(command(cmd::DeleteSessions{{SessionId::generate()}})->serialize(), R"({"type":"empty"})");
  EXPECT_TRUE(drain(sub).empty());
  EXPECT_TRUE(command(cmd::DeleteSessions{{ended, SessionId::generate()}}));
  EXPECT_TRUE(trashed(ended));
  auto seen = drain(sub);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].get<st::DaemonEventKinds::SessionsDeleted>()->session_ids, std::vector<SessionId>{ended});
  EXPECT_TRUE(command(cmd::DeleteSessions{{ended}}));
  EXPECT_TRUE(drain(sub).empty());

  // `finishing` never reached the trash, so it is skipped and neither returned nor announced.
  const auto restored = command(cmd::RestoreSessions{{ended, finishing}});
  ASSERT_TRUE(restored);
  const auto* body = restored->get<api::bodies::Sessions>();
  ASSERT_EQ(body->sessions.size(), 1u);
  EXPECT_EQ(body->sessions[0].id, ended);
  EXPECT_FALSE(trashed(ended));
  seen = drain(sub);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].get<st::DaemonEventKinds::SessionUpdated>()->session.id, ended);
}

}  // namespace
}  // namespace ovist_recorder::testing
