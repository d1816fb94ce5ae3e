// The commands that act, through the running program: `ovist-recorder run --simulated
// --sim-speed 10` driven by a WebSocket client on /v1/ws. The main road: record, bookmark, save a
// replay, fetch its file, find it, retitle it, trash and restore it; then the session's own trash.
#include <gtest/gtest.h>

#include <string>

#include "protocol/json.h"
#include "protocol/text/utf8.h"
#include "recording_program.h"

namespace ovist_recorder::testing {
namespace {

namespace games = ovist_protocol::games;
namespace jobs = ovist_protocol::jobs;
using C = ovist_protocol::api::ErrorCode;
using Refusal = std::pair<C, std::string>;

class CommandsProgram : public RecordingProgram {
 protected:
  // Returns a pointer into the event, or null when the event is of another kind. Callers test for
  // null first, and copy the clip when they need it after more events have come in.
  static const pl::Clip* clip_event(const st::DaemonEvent& e, bool created) {
    if (created) {
      const auto* c = e.get<Ev::ClipCreated>();
      return c ? &c->clip : nullptr;
    }
    const auto* u = e.get<Ev::ClipUpdated>();
    return u ? &u->clip : nullptr;
  }
  // The query is pasted in as raw JSON, so it must be a complete object. A reply that is not a
  // list of clips gives an empty vector, which then fails the comparison with the expected ids.
  std::vector<ovist_protocol::ClipId> found(int id, const std::string& query) {
    auto got = body(id, R"({"type":"searchLibrary","query":)" + query + "}");
    std::vector<ovist_protocol::ClipId> ids;
    if (const auto* clips = got.get<api::bodies::Clips>())
      for (const auto& c : clips->clips) ids.push_back(c.id);
    return ids;
  }
};

TEST_F(CommandsProgram, AReplayIsSavedFoundRetitledTrashedAndRestored) {
  launch();
  // Waiting for a game: nothing to stop, mark or save.
  const std::vector<std::pair<std::string, Refusal>> idle{
      {R"({"type":"stopSession"})", {C::conflict, "no session is recording"}},
      {R"({"type":"bookmark"})", {C::conflict, "nothing is recording"}},
      {R"({"type":"saveReplay","seconds":0})", {C::bad_request, "seconds must be at least 1"}},
      {R"({"type":"saveReplay","seconds":5})", {C::conflict, "no buffer or session is running"}},
  };
  int id = 1;
  // The ids run from 1 to 4 here, and the later requests start at 10. The saveReplay of 0 seconds
  // must give bad_request although nothing is running either: the value is checked before the
  // state.
  for (const auto& [command, want] : idle) EXPECT_EQ(refusal(id++, command), want) << command;

  EXPECT_EQ(body(10, R"({"type":"startSession"})").serialize(), R"({"type":"empty"})");
  // The lambda is generic, so the type of e depends on a template parameter and the member
  // template needs the word template before is or get.
  const auto live = until([](const auto& e) {
    const auto* s = session_of(e);
    return s && s->kind == pl::SessionKind::full && s->state.template is<pl::LiveSession>();
  });
  ASSERT_TRUE(live);
  // A copy, because the session's id and tracks are used down to the end of the test while events_
  // keeps growing.
  const pl::Session session = *session_of(events_[*live]);
  const auto sid = session.id.to_string();
  // Recording has to be under way for a while before the replay is saved. The test matches
  // sequence number 3 exactly, not 3 or more.
  ASSERT_TRUE(until([](const auto& e) {
    const auto* s = segment_of(e);
    return s && s->seq.value == 3;
  }));

  // A bookmark is a user game event of the running session.
  EXPECT_EQ(body(11, R"({"type":"bookmark"})").serialize(), R"({"type":"empty"})");
  const auto mark = until([](const auto& e) { return e.template get<Ev::GameEvent>() != nullptr; });
  ASSERT_TRUE(mark);
  // This reference points into events_, so it is used up before the next request is sent.
  const auto& event = events_[*mark].get<Ev::GameEvent>()->event;
  EXPECT_EQ(event.session_id, session.id);
  EXPECT_TRUE(event.kind.is<games::Bookmark>());
  EXPECT_EQ(event.source, games::GameEventSource::user);
  EXPECT_EQ(event.confidence, 1.0F);

  // saveReplay 5: the pending clip, announced with its job before the reply.
  const std::size_t before_save = events_.size();
  const auto saved = body(12, R"({"type":"saveReplay","seconds":5})");
  // Taken as soon as the reply is in, so the events from before_save up to but not including
  // at_reply are those that arrived ahead of it. Reading the size later would let events in that
  // came after the reply.
  const std::size_t at_reply = events_.size();
  ASSERT_TRUE(saved.get<api::bodies::Clip>());
  const pl::Clip clip = saved.get<api::bodies::Clip>()->clip;
  const auto cid = clip.id.to_string();
  EXPECT_EQ(clip.state, pl::ClipState(pl::ClipPending{}));
  EXPECT_EQ(ovist_protocol::json::to_json(clip.origin), R"({"type":"hotkey","seconds":5})");
  // Ranges count microseconds: 5 seconds times 1,000,000 gives 5,000,000.
  EXPECT_EQ(clip.range.end.value - clip.range.start.value, 5'000'000);
  std::vector<std::string> announced;
  // Only events about this clip are noted: a creation by its id, a job by the clip id in its cut
  // spec. Other jobs would otherwise disturb the order that is checked next.
  for (std::size_t i = before_save; i < at_reply; ++i) {
    if (const auto* c = clip_event(events_[i], true); c && c->id == clip.id) announced.emplace_back("clipCreated");
    if (const auto* j = events_[i].get<Ev::JobUpdated>()) {
      const auto* cut = j->job.spec.get<jobs::JobSpecKinds::Cut>();
      if (cut && cut->clip_id == clip.id) announced.emplace_back("jobUpdated");
    }
  }
  // A job may report more than once before the reply, so the count has a lower bound only. It must
  // be an ASSERT, since entries 0 and 1 are read right after.
  ASSERT_GE(announced.size(), 2u);
  EXPECT_EQ(announced[0], "clipCreated");
  EXPECT_EQ(announced[1], "jobUpdated");

  // The search starts at before_save and not at at_reply, so the test also passes if the clip was
  // ready before the reply was read.
  const auto ready = until(
      [&](const auto& e) {
        const auto* c = clip_event(e, false);
        return c && c->id == clip.id && c->state.template is<pl::ClipReady>();
      },
      before_save);
  ASSERT_TRUE(ready);
  const pl::Clip made = *clip_event(events_[*ready], false);
  const auto [status, file] = http_get(port_, "/v1/clips/" + cid + "/file", token_);
  EXPECT_EQ(status, 200u) << file;
  EXPECT_FALSE(file.empty());
  ASSERT_TRUE(made.size);
  // The size stored in the clip has to agree with the number of bytes the route really serves.
  EXPECT_EQ(file.size(), made.size->value);

  // Found by its session and its title; retitled, then found by the new title.
  EXPECT_EQ(found(13, R"({"sessionId":")" + sid + R"(","includeDeleted":false})"), std::vector{clip.id});
  // The test has not set a title yet, so this search relies on the word in the title the recorder
  // gave the clip.
  EXPECT_EQ(found(14, R"({"text":"seconds","includeDeleted":false})"), std::vector{clip.id});
  const auto renamed = body(15, R"({"type":"updateClip","clipId":")" + cid + R"(","patch":{"title":"Clutch ace"}})");
  ASSERT_TRUE(renamed.get<api::bodies::Clip>());
  EXPECT_EQ(renamed.get<api::bodies::Clip>()->clip.title, "Clutch ace");
  // The update that made the clip ready has the same id and may lie after at_reply as well, so the
  // title is what tells the two apart.
  EXPECT_TRUE(until([&](const auto& e) {
    const auto* c = clip_event(e, false);
    return c && c->id == clip.id && c->title == "Clutch ace";
  }, at_reply));
  // The lower-case query finds "Clutch ace", so the text search ignores case.
  EXPECT_EQ(found(16, R"({"text":"clutch","includeDeleted":false})"), std::vector{clip.id});
  // White space of any kind is blank, and a title of it is refused.
  for (const std::string blank : {R"("   ")", R"("\u00a0\u3000")", R"("\t\u2028\u2003\n")"})
    EXPECT_EQ(refusal(17, R"({"type":"updateClip","clipId":")" + cid + R"(","patch":{"title":)" + blank + "}}"),
              Refusal(C::bad_request, "title must not be empty"))
        << blank;

  // To the trash and back.
  const std::size_t before_trash = events_.size();
  // An id that no clip has does not make the deletion fail. It is passed over, and the event
  // further down names only the clip that was really trashed.
  const auto unknown = ovist_protocol::ClipId::generate().to_string();
  EXPECT_EQ(body(18, R"({"type":"deleteClips","clipIds":[")" + cid + R"(",")" + unknown + R"("]})").serialize(),
            R"({"type":"empty"})");
  const auto deleted = until([](const auto& e) { return e.template get<Ev::ClipsDeleted>() != nullptr; }, before_trash);
  ASSERT_TRUE(deleted);
  EXPECT_EQ(events_[*deleted].get<Ev::ClipsDeleted>()->clip_ids, std::vector{clip.id});
  EXPECT_TRUE(body(19, R"({"type":"listClips","filter":{"includeDeleted":false}})").get<api::bodies::Clips>()->clips.empty());
  // The trashed clip is hidden, not gone: it still counts when deleted clips are asked for, which
  // is what makes the restore possible.
  EXPECT_EQ(body(20, R"({"type":"listClips","filter":{"includeDeleted":true}})").get<api::bodies::Clips>()->clips.size(),
            1u);
  const std::size_t before_restore = events_.size();
  const auto restored = body(21, R"({"type":"restoreClips","clipIds":[")" + cid + R"("]})");
  const auto* back = restored.get<api::bodies::Clips>();
  ASSERT_TRUE(back);
  ASSERT_EQ(back->clips.size(), 1u);
  EXPECT_EQ(back->clips[0].title, "Clutch ace");
  // The start and the end of the text pin down the shape on the wire, including a nextCursor that
  // is written as null and not left out. The clip in between differs from run to run.
  EXPECT_TRUE(restored.serialize().starts_with(R"({"type":"clips","clips":[{)")) << restored.serialize();
  EXPECT_TRUE(restored.serialize().ends_with(R"(],"nextCursor":null})")) << restored.serialize();
  // Only the id is compared, and earlier updates carry it too, so the start index is what ties
  // this event to the restore.
  EXPECT_TRUE(until([&](const auto& e) {
    const auto* c = clip_event(e, false);
    return c && c->id == clip.id;
  }, before_restore));
  EXPECT_EQ(body(22, R"({"type":"listClips","filter":{"includeDeleted":false}})").get<api::bodies::Clips>()->clips.size(), 1u);

  // Mute ranges and audio tests answer over the same socket.
  std::string mic;
  // The loop does not stop at the first match, so mic ends up as the id of the last audio track,
  // or stays empty if the session has none.
  for (const auto& t : session.tracks)
    if (const auto* a = t.kind.get<pl::AudioTrack>()) mic = a->track_id.value;
  const std::string target = R"({"type":"session","sessionId":")" + sid + R"("})";
  EXPECT_EQ(refusal(23, R"({"type":"addMuteRange","target":)" + target + R"(,"trackId":")" + mic +
                            R"(","range":{"start":-1,"end":5}})"),
            Refusal(C::bad_request, "a mute range cannot start before the session"));
  // In microseconds this is the stretch from second 1 to second 2 of the session.
  const auto mute = body(24, R"({"type":"addMuteRange","target":)" + target + R"(,"trackId":")" + mic +
                                 R"(","range":{"start":1000000,"end":2000000}})");
  ASSERT_TRUE(mute.get<api::bodies::MuteRange>());
  EXPECT_EQ(mute.get<api::bodies::MuteRange>()->mute.source, pl::MuteSource::user);
  EXPECT_TRUE(until([](const auto& e) { return e.template get<Ev::MuteRangesChanged>() != nullptr; }, before_restore));
  // A fresh id that no test was started with, so the recorder has to answer not_found and repeat
  // the id in its text.
  const auto test = ovist_protocol::AudioTestId::generate().to_string();
  EXPECT_EQ(refusal(25, R"({"type":"stopAudioTest","testId":")" + test + R"("})"),
            Refusal(C::not_found, "audio test " + test + " is not recording"));

  // The session goes to the trash only once it has ended.
  EXPECT_EQ(refusal(26, R"({"type":"deleteSessions","sessionIds":[")" + sid + R"("]})"),
            Refusal(C::conflict, "session " + sid + " is still recording"));
  const std::size_t before_stop = events_.size();
  expect_ok(27, R"({"type":"stopSession"})");
  // The reply to stopSession is not taken as the end of the session. Deleting before the ended
  // state is announced could still meet the conflict checked above.
  ASSERT_TRUE(until([&](const auto& e) {
    const auto* s = session_of(e);
    return s && s->id == session.id && s->state.template is<pl::EndedSession>();
  }, before_stop));
  EXPECT_EQ(body(28, R"({"type":"deleteSessions","sessionIds":[")" + sid + R"("]})").serialize(), R"({"type":"empty"})");
  const auto gone = until([](const auto& e) { return e.template get<Ev::SessionsDeleted>() != nullptr; }, before_stop);
  ASSERT_TRUE(gone);
  EXPECT_EQ(events_[*gone].get<Ev::SessionsDeleted>()->session_ids, std::vector{session.id});
  const auto sessions = body(29, R"({"type":"restoreSessions","sessionIds":[")" + sid + R"("]})");
  ASSERT_TRUE(sessions.get<api::bodies::Sessions>());
  ASSERT_EQ(sessions.get<api::bodies::Sessions>()->sessions.size(), 1u);
  // Events with this session's id were plentiful before, so the search starts at the deletion and
  // accepts only what was announced from there on.
  EXPECT_TRUE(until([&](const auto& e) {
    const auto* s = session_of(e);
    return s && s->id == session.id;
  }, *gone));

  // A cut given a title of white space of any kind takes the title it would have had without one:
  // a copy of the clip's for cutClip, the made-up one for cutRange.
  const std::string range = fmt::format(R"({{"start":{},"end":{}}})", clip.range.start.value, clip.range.end.value);
  // The source clip was retitled earlier, so the copy must carry the new title and not the first
  // one.
  const auto copied = body(30, R"({"type":"cutClip","clipId":")" + cid + R"(","range":)" + range + R"(,"title":"\u00a0\u3000"})");
  ASSERT_TRUE(copied.get<api::bodies::Clip>());
  EXPECT_EQ(copied.get<api::bodies::Clip>()->clip.title, "Clutch ace");
  const auto named = body(31, R"({"type":"cutRange","sessionId":")" + sid + R"(","range":)" + range +
                                  R"(,"precision":"keyframe","title":"\u3000"})");
  ASSERT_TRUE(named.get<api::bodies::Clip>());
  const std::string made_up = named.get<api::bodies::Clip>()->clip.title;
  // Here the escape is in an ordinary literal, so the compiler turns it into the character itself.
  // The wording of the made-up title is left open: it must differ from what was sent and still
  // have something in it after trimming.
  EXPECT_NE(made_up, "\u3000");
  EXPECT_FALSE(ovist_protocol::text::trim_white_space(made_up).empty()) << made_up;
}

}  // namespace
}  // namespace ovist_recorder::testing
