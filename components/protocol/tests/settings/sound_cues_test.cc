// Which cue an event calls for, and the gates before a cue plays.
#include <gtest/gtest.h>

#include "protocol/settings/sound_cues.h"

namespace ovist_protocol::settings {
namespace {

using State = CueStatus::State;
using Reason = CueStatus::PauseReason;

// The default reason, `other`, stands for a pause that neither the user nor a problem caused.
CueStatus status(State state, Reason reason = Reason::other) {
  CueStatus s;
  s.state = state;
  s.pause_reason = reason;
  return s;
}
// The id text must be valid, as the parse result is dereferenced unchecked.
CueStatus recording(std::string_view session) {
  CueStatus s = status(State::recording);
  s.session = *SessionId::parse(session);
  return s;
}
CueStatus blocked(std::string problem) {
  CueStatus s = status(State::blocked);
  s.problem_state = std::move(problem);
  return s;
}
// Takes the status by value, so the shared `buffering` status stays without problems when cases
// build on it.
CueStatus with_problem(CueStatus s, std::string kind, std::string value) {
  s.problems.push_back({std::move(kind), std::move(value)});
  return s;
}

constexpr std::string_view kS1 = "0190a5c2-7d1e-7c3a-9b1f-2a4c6e8f0a01";
constexpr std::string_view kS2 = "0190a5c2-7d1e-7c3a-9b1f-2a4c6e8f0a02";

TEST(CueChooser, StatusChanges) {
  using V = std::vector<SoundCue>;
  struct Case {
    const char* name;
    CueStatus before;
    CueStatus after;
    V cues;
  };
  const CueStatus buffering = status(State::buffering);
  // Switching sessions gives two cues, the stop before the start. Going from recording to blocked
  // gives the problem cue alone, with no session stop. A pause is heard when the user or a problem
  // caused it. A listed problem counts as new when its kind or its value changes, so `diskFull`
  // going from `a` to `b` sounds again, while `uploadBacklog` stays silent.
  const Case cases[] = {
      {"same session", recording(kS1), recording(kS1), {}},
      {"other session", recording(kS1), recording(kS2), {SoundCue::session_stopped, SoundCue::session_started}},
      {"stops", recording(kS1), buffering, {SoundCue::session_stopped}},
      {"starts", buffering, recording(kS1), {SoundCue::session_started}},
      {"user pause", buffering, status(State::paused, Reason::user), {SoundCue::buffer_paused}},
      {"focus pause", buffering, status(State::paused), {}},
      {"resume", status(State::paused, Reason::user), buffering, {SoundCue::buffer_resumed}},
      {"recording to blocked", recording(kS1), blocked("diskFull"), {SoundCue::problem}},
      {"blocked to buffering", blocked("diskFull"), buffering, {}},
      {"other block problem", blocked("diskFull"), blocked("captureLost"), {SoundCue::problem}},
      {"paused by problem", buffering, status(State::paused, Reason::problem), {SoundCue::problem}},
      {"new listed problem", buffering, with_problem(buffering, "diskFull", "a"), {SoundCue::problem}},
      {"changed listed problem", with_problem(buffering, "diskFull", "a"), with_problem(buffering, "diskFull", "b"),
       {SoundCue::problem}},
      {"same listed problem", with_problem(buffering, "diskFull", "a"), with_problem(buffering, "diskFull", "a"), {}},
      {"quiet problem", buffering, with_problem(buffering, "uploadBacklog", "x"), {}},
  };
  for (const Case& c : cases) {
    // A new chooser for each case, as it remembers the last status. The first status only sets the
    // baseline and gives no cue, even when it is already recording or blocked.
    CueChooser chooser;
    EXPECT_TRUE(chooser.on_status(c.before).empty()) << c.name;
    EXPECT_EQ(chooser.on_status(c.after), c.cues) << c.name;
  }
}

TEST(CueChooser, ClipsBookmarksAndExports) {
  CueChooser chooser;
  // A saved clip sounds once it is ready, once; not while pending, nor after it failed or went, nor
  // for a timeline cut.
  const ClipId saved = *ClipId::parse(kS1), failed = *ClipId::parse(kS2), gone = ClipId::generate(), cut = ClipId::generate();
  chooser.on_clip_created(saved, library::ClipOrigin{library::HotkeyOrigin{30}});
  chooser.on_clip_created(failed, library::ClipOrigin{library::HotkeyOrigin{30}});
  chooser.on_clip_created(gone, library::ClipOrigin{library::HotkeyOrigin{30}});
  chooser.on_clip_created(cut, library::ClipOrigin{library::TimelineCutOrigin{}});
  // Not ready yet: the chooser keeps waiting for this clip.
  EXPECT_EQ(chooser.on_clip_updated(saved, false, false), std::nullopt);
  EXPECT_EQ(chooser.on_clip_updated(saved, true, false), SoundCue::clip_saved);
  EXPECT_EQ(chooser.on_clip_updated(saved, true, false), std::nullopt) << "a later edit or trim";
  // The failure ends the wait, so the ready update on the next line finds nothing to announce.
  EXPECT_EQ(chooser.on_clip_updated(failed, false, true), std::nullopt);
  EXPECT_EQ(chooser.on_clip_updated(failed, true, false), std::nullopt) << "a retry of a failed clip";
  chooser.on_clips_deleted({gone});
  EXPECT_EQ(chooser.on_clip_updated(gone, true, false), std::nullopt);
  EXPECT_EQ(chooser.on_clip_updated(cut, true, false), std::nullopt);
  // Only the user's own bookmark is confirmed by a sound; the same event from vision is silent.
  EXPECT_EQ(chooser.on_game_event(games::GameEventKind{games::Bookmark{}}, games::GameEventSource::user),
            SoundCue::bookmark);
  EXPECT_EQ(chooser.on_game_event(games::GameEventKind{games::Bookmark{}}, games::GameEventSource::vision),
            std::nullopt);
  JobId job = *JobId::parse(kS1);
  // Both flags must be true before the cue is given, and then it is given once per job. The last
  // job has only the second flag set and stays silent.
  EXPECT_EQ(chooser.on_job_updated(job, true, false), std::nullopt);
  EXPECT_EQ(chooser.on_job_updated(job, true, true), SoundCue::export_done);
  EXPECT_EQ(chooser.on_job_updated(job, true, true), std::nullopt);
  EXPECT_EQ(chooser.on_job_updated(*JobId::parse(kS2), false, true), std::nullopt);
}

TEST(CueGate, SwitchesAndTheRepeatWindow) {
  SoundSettings s = SoundSettings::defaults();
  CueGate gate;
  EXPECT_TRUE(gate.admit(SoundCue::clip_saved, s, 1000));
  // 299 after the admitted cue is still too soon, while 600 after it, at 1600, is admitted again.
  EXPECT_FALSE(gate.admit(SoundCue::clip_saved, s, 1299));
  // The window is kept per cue: stop and start share the `session` switch, yet both pass at the
  // same time.
  EXPECT_TRUE(gate.admit(SoundCue::session_stopped, s, 1299));
  EXPECT_TRUE(gate.admit(SoundCue::session_started, s, 1299));
  EXPECT_TRUE(gate.admit(SoundCue::clip_saved, s, 1600));
  // No earlier problem cue is in the way here; the defaults have the `problem` event switched off.
  EXPECT_FALSE(gate.admit(SoundCue::problem, s, 5000));
  s.enabled = false;
  // The main switch overrides the event switches, and 9000 is far from any earlier cue.
  EXPECT_FALSE(gate.admit(SoundCue::bookmark, s, 9000));
  EXPECT_EQ(cue_name(SoundCue::export_done), "ExportDone");
}

}  // namespace
}  // namespace ovist_protocol::settings
