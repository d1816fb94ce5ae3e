/*
 * Decides which sound cue an event calls for and whether it may play now. CueChooser remembers the
 * last status, the clips still being saved and the exports already announced, and compares each
 * new report with them so that a repeated report stays silent. CueGate then applies the user's
 * switches and holds back quick repeats of the same cue. Choosing and gating share no state, so a
 * cue the gate refuses still counts as handled by the chooser.
 */
#include "protocol/settings/sound_cues.h"

#include <algorithm>
#include <array>
#include <utility>

namespace ovist_protocol::settings {

std::string_view cue_name(SoundCue cue) {
  static constexpr std::array<std::string_view, 8> kNames = {
      "ClipSaved", "Bookmark", "SessionStarted", "SessionStopped", "BufferPaused", "BufferResumed", "Problem",
      "ExportDone"};
  // The enum value is the index, so the names must stay in the order of the SoundCue enumerators,
  // and a new cue needs a name here as well.
  return kNames[static_cast<std::size_t>(cue)];
}

// Related cues share a switch: starting and stopping a session both follow `events.session`. A
// value outside the enumerators counts as switched off.
bool cue_switch(const SoundEvents& events, SoundCue cue) {
  switch (cue) {
    case SoundCue::clip_saved:
    case SoundCue::bookmark:
      return events.clip_saved;
    case SoundCue::session_started:
    case SoundCue::session_stopped:
      return events.session;
    case SoundCue::buffer_paused:
    case SoundCue::buffer_resumed:
      return events.buffer;
    case SoundCue::problem:
      return events.problem;
    case SoundCue::export_done:
      return events.export_done;
  }
  return false;
}

namespace {

// The four kinds named here raise no cue when they join the problem list; other kinds do.
bool calls_for_cue(const CueStatus::Problem& p) {
  return p.kind != "audioSamplesDropped" && p.kind != "uploadBacklog" && p.kind != "gameRestartNeeded" &&
         p.kind != "eventSourceFailed";
}

std::vector<SoundCue> state_change(const CueStatus& before, const CueStatus& now) {
  using State = CueStatus::State;
  using Reason = CueStatus::PauseReason;
  bool was_recording = before.state == State::recording;
  bool is_recording = now.state == State::recording;
  if (was_recording && is_recording) {
    // Recording in both reports but under another session means one ended and the next began
    // between them, so both cues are returned, the stop first.
    if (before.session == now.session) return {};
    return {SoundCue::session_stopped, SoundCue::session_started};
  }
  if (was_recording) return {SoundCue::session_stopped};
  if (is_recording) return {SoundCue::session_started};
  // Pausing and resuming the buffer sound only when the pause reason is the user; a pause for
  // another reason gives no cue in either direction.
  if (before.state == State::buffering && now.state == State::paused && now.pause_reason == Reason::user)
    return {SoundCue::buffer_paused};
  if (before.state == State::paused && before.pause_reason == Reason::user && now.state == State::buffering)
    return {SoundCue::buffer_resumed};
  return {};
}

}  // namespace

std::vector<SoundCue> CueChooser::on_status(const CueStatus& status) {
  std::optional<CueStatus> before = std::exchange(last_status_, status);
  // The first status has nothing to be compared with; it is stored as the baseline and stays
  // silent.
  if (!before) return {};
  // Problems are checked before state changes and end the call, so a status that both starts a
  // recording and brings a new problem gives the problem cue alone.
  if (status.in_problem_state() &&
      (!before->in_problem_state() || before->problem_state != status.problem_state))
    return {SoundCue::problem};
  for (const CueStatus::Problem& p : status.problems)
    if (calls_for_cue(p) && std::find(before->problems.begin(), before->problems.end(), p) == before->problems.end())
      return {SoundCue::problem};
  return state_change(*before, status);
}

// Clips cut from a timeline are never put in `saving_`, so their later updates find nothing to
// erase and give no clip_saved cue.
void CueChooser::on_clip_created(const ClipId& clip, const library::ClipOrigin& origin) {
  if (!origin.is<library::TimelineCutOrigin>()) saving_.insert(clip);
}

std::optional<SoundCue> CueChooser::on_clip_updated(const ClipId& clip, bool ready, bool failed) {
  // The order of the tests matters: an update that is neither ready nor failed must not reach the
  // erase, or the clip would be forgotten too early. A failed clip is erased without a cue, and a
  // second ready update finds it gone.
  if ((!ready && !failed) || saving_.erase(clip) == 0 || !ready) return std::nullopt;
  return SoundCue::clip_saved;
}

void CueChooser::on_clips_deleted(const std::vector<ClipId>& clips) {
  for (const auto& c : clips) saving_.erase(c);
}

std::optional<SoundCue> CueChooser::on_game_event(const games::GameEventKind& kind, games::GameEventSource source) {
  if (kind.is<games::Bookmark>() && source == games::GameEventSource::user) return SoundCue::bookmark;
  return std::nullopt;
}

std::optional<SoundCue> CueChooser::on_job_updated(const JobId& job, bool is_export, bool done) {
  if (!is_export || !done) return std::nullopt;
  // The insert fails for a job already announced, so each export sounds once however often its
  // finished state is reported.
  if (!exports_done_.insert(job).second) return std::nullopt;
  return SoundCue::export_done;
}

bool CueGate::admit(SoundCue cue, const SoundSettings& settings, std::int64_t now_ms) {
  if (!settings.enabled || !cue_switch(settings.events, cue)) return false;
  // Only the last admitted cue is remembered, and a refusal does not move the time on. The same
  // cue at 0, 200 and 400 ms plays at 0 and 400; with a different cue admitted at 100, the one at
  // 200 plays too.
  if (last_ == cue && now_ms - last_at_ms_ < 300) return false;
  last_ = cue;
  last_at_ms_ = now_ms;
  return true;
}

}  // namespace ovist_protocol::settings
