// The capture slot helpers: lookups, the stop and the block of a capture, the live edge, the
// desktop pause reason, the segment pin and the track gains.
#include "orchestrator/capture/slot.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <utility>

#include "engine/index.h"
#include "protocol/json.h"
#include "protocol/text/ascii.h"
#include "recorder/audio_desk/audio_desk.h"
#include "recorder/cloud/handle.h"
#include "runtime/log.h"
#include "orchestrator/capture/log_target.h"
#include "orchestrator/capture/tracks.h"
#include "orchestrator/state.h"
#include "orchestrator/status.h"

namespace ovist_recorder::orchestrator::capture {

// An equal or older edge is refused, so the held value never moves back: with 500 held, 400 and
// 500 return false and change nothing, while 600 is stored and returns true. The lock makes the
// comparison and the store one step.
bool LiveEdge::raise(ovist_protocol::MediaTime edge) {
  std::lock_guard lk(m_);
  if (edge.value <= edge_.value) return false;
  edge_ = edge;
  return true;
}

ovist_protocol::MediaTime LiveEdge::edge() const {
  std::lock_guard lk(m_);
  return edge_;
}


namespace {

namespace pl = ovist_protocol::library;
namespace st = ovist_protocol::status;
namespace ps = ovist_protocol::settings;
using ovist_protocol::MediaTime;

// A record without an index counts as sealed up to zero, so callers can compare or report the
// value without a separate case.
MediaTime sealed_end(const CaptureRecord& record) {
  return record.index ? record.index->sealed_until() : MediaTime{0};
}

using ovist_protocol::text::equal_ignoring_ascii_case;

bool cloud_linked(const OrchestratorServices& services) {
  return services.cloud_link && services.cloud_link->is_linked();
}

}  // namespace

// A Running slot with an empty record pointer gives null as well, so callers need a single test.
// The slot keeps ownership of the record.
const CaptureRecord* running(const CaptureState& capture_state) {
  const auto* r = std::get_if<slots::Running>(&capture_state.capture);
  return r ? r->record.get() : nullptr;
}

CaptureRecord* running(CaptureState& capture_state) {
  auto* r = std::get_if<slots::Running>(&capture_state.capture);
  return r ? r->record.get() : nullptr;
}

const CaptureRecord* find_capture(const CaptureState& capture_state, const ovist_protocol::SessionId& session) {
  // The slot is looked at before the map, so the running record wins if both hold the same
  // session.
  if (const auto* r = running(capture_state); r && r->session_id == session) return r;
  const auto it = capture_state.captures.find(session);
  return it == capture_state.captures.end() ? nullptr : it->second.get();
}

CaptureRecord* find_capture(CaptureState& capture_state, const ovist_protocol::SessionId& session) {
  // The cast removes just the const that as_const added for sharing the lookup; the state passed
  // in is not const.
  return const_cast<CaptureRecord*>(find_capture(std::as_const(capture_state), session));
}

std::optional<ovist_protocol::SessionId> take_capture(CaptureState& capture_state, StatusState& status_state) {
  // The old content moves into a local and the slot is idle from here on, whichever return is
  // taken below. The local then owns the pending start or the record.
  auto slot = std::exchange(capture_state.capture, CaptureSlot{slots::Idle{}});
  if (auto* s = std::get_if<slots::Starting>(&slot); s && s->start) {
    give_up_start(capture_state, *s->start);
    return std::nullopt;
  }
  auto* r = std::get_if<slots::Running>(&slot);
  if (!r || !r->record) return std::nullopt;
  // The statistics belong to the capture being taken, so they go with it; giving up a start leaves
  // them as they are.
  status_state.capture_stats.reset();
  return stop_capture(capture_state, std::move(r->record));
}

void give_up_start(CaptureState& capture_state, PendingStart& start) {
  OVIST_LOG_INFO(kTarget, "capture start given up", {"session_id", start.session_id.to_string()});
  // Each waiter gets its answer before the list is cleared. With the list and `outgoing` both
  // emptied, a second call on the same start answers nobody and stops nothing.
  for (auto& waiter : start.waiters)
    (void)waiter.send(std::unexpected(
        ovist_protocol::api::CommandError::unavailable("recording was stopped before its capture started")));
  start.waiters.clear();
  if (start.outgoing) stop_outgoing(capture_state, *start.outgoing);
  start.outgoing.reset();
}

void stop_outgoing(CaptureState& capture_state, const ovist_protocol::SessionId& session) {
  const auto it = capture_state.captures.find(session);
  if (it == capture_state.captures.end()) return;
  // The entry stays in the map after the stop; on_capture_ended erases it once the end is
  // reported.
  if (it->second->control) it->second->control->stop();
  it->second->engine_stop.reset();
}

// Only a CaptureLost problem can match, and the decision rests on its detail text, searched for
// these phrases with case counted. The phrases must stay in step with the messages that produce
// them: a reworded message would no longer count as a refusal.
bool refused_by_user(const st::Problem& problem) {
  const auto* lost = problem.get<st::Problem::CaptureLost>();
  if (!lost) return false;
  // The screen cast portal's words: the user said no in its dialog or left it unanswered, or
  // stopped the sharing from the desktop.
  for (std::string_view said : {"cancelled by the user", "did not answer SelectSources", "did not answer Start",
                                "the desktop stopped sharing the screen"})
    if (lost->detail.find(said) != std::string::npos) return true;
  return false;
}

ovist_protocol::SessionId stop_capture(CaptureState& capture_state, std::unique_ptr<CaptureRecord> record) {
  if (record->control) record->control->stop();
  // Copied out before the record is moved into the map, since it serves as the key there and as
  // the return value.
  const auto session = record->session_id;
  // The engine stops with the capture; its session leaves `engines` when its task has ended.
  record->engine_stop.reset();
  capture_state.captures.insert_or_assign(session, std::move(record));
  return session;
}

ovist_protocol::api::CommandError block_recorder(Orchestrator& o, st::Problem problem, std::string message) {
  OVIST_LOG_WARN(kTarget, "recorder blocked", {"problem", ovist_protocol::json::debug_form(problem)});
  (void)take_capture(o, o);
  // This comes after take_capture, which needs the old slot to find the capture to stop and leaves
  // the slot idle. Assigning first would destroy a running record without passing it to
  // stop_capture. The status is published last so that it shows the block.
  o.capture = slots::Blocked{std::move(problem)};
  publish_status(o);
  return ovist_protocol::api::CommandError::unavailable(std::move(message));
}

MediaTime capture_position(const CaptureRecord& record) {
  const auto sealed = sealed_end(record);
  const auto live = record.live ? record.live->edge() : MediaTime{0};
  // With a live edge of 1200 and a sealed end of 1000 this gives 1200; without a live edge it
  // gives 1000, and with neither it gives 0.
  return std::max(live, sealed);
}

std::optional<MediaTime> buffer_start(const CaptureRecord& record) {
  if (!record.index) return std::nullopt;
  const auto kept = record.index->list();
  if (kept.empty()) return std::nullopt;
  return kept.front().start;
}

void session_position(const CaptureState& capture_state, pl::Session& session) {
  const auto* record = find_capture(capture_state, session.id);
  if (!record) return;
  // Both values come from the same record, and the live edge is never below the sealed end because
  // capture_position takes the larger.
  session.state = pl::SessionState{pl::LiveSession{capture_position(*record), sealed_end(*record)}};
}

std::optional<st::PauseReason> running_game_rule(const SettingsState& settings_state, const GamesState& games_state) {
  if (!games_state.presence) return std::nullopt;
  // Away is decided before the program list is read, so it is the reason whatever is in front.
  // Unknown presence, or an active one without a program, gives no reason.
  if (std::holds_alternative<presence::Away>(*games_state.presence)) return st::PauseReason{st::PauseReason::Away{}};
  const auto* active = std::get_if<presence::Active>(&*games_state.presence);
  if (!active || !active->program) return std::nullopt;
  // The first matching entry is reported as the list spells it: an entry "Game.EXE" matches the
  // program "game.exe" and the reason carries "Game.EXE".
  for (const auto& entry : settings_state.account_settings.privacy.never_capture)
    if (equal_ignoring_ascii_case(entry, *active->program))
      return st::PauseReason{st::PauseReason::NeverCapture{entry}};
  return std::nullopt;
}

bool wants_full_sessions(const SettingsState& settings_state, const GamesState& games_state) {
  if (settings_state.settings.capture.effective_recording().mode != ps::RecordingMode::full_sessions) return false;
  // The user's stop counts only while there is a current game; a flag left set without one does
  // not hold back full sessions.
  return !(games_state.current_game && games_state.game_user_stopped);
}

void update_segment_pin(OrchestratorServices& services, SettingsState& settings_state, CaptureState& capture_state) {
  const bool cloud_only = settings_state.pc_settings.disk.memory_only &&
                          settings_state.pc_settings.cloud.stream_sessions && cloud_linked(services);
  auto* record = running(capture_state);
  if (!record || !record->index) return;
  // A plain buffer always evicts. A full session evicts only when memory-only storage, session
  // streaming and a linked cloud all hold; otherwise its retention is unset and the index has no
  // length limit from here.
  const bool evicts = !record->full_session || cloud_only;
  record->index->set_retention(evicts ? std::optional<MediaTime>(settings_state.settings.capture.buffer)
                                      : std::nullopt);
  if (record->full_session && cloud_only) {
    // A pin already held is kept, so repeated calls do not take a new lease. In the other cases
    // the pin is released, which also covers a setting or cloud link that changed during the
    // capture.
    if (!record->pin) record->pin.emplace(record->index->lease(MediaTime{0}, MediaTime{std::numeric_limits<std::int64_t>::max()}));
  } else {
    record->pin.reset();
  }
}

void apply_track_volumes(Orchestrator& o) {
  const bool game = o.current_game && !o.game_in_background;
  // Only the id and gain of each item are read below, so the zero given as the recorder's own
  // process id never reaches a capture. Disabled tracks are absent from the items and their gain
  // is not touched.
  const auto items = collect_items(o.settings.audio.tracks, game, game ? o.current_game->pid : 0, 0);
  if (auto* record = running(o); record && record->control)
    for (const auto& item : items) record->control->set_track_volume(item.settings.id.value, item.settings.gain);
  // The desk gets the list even when no capture is running.
  if (o.audio_desk) o.audio_desk->set_tracks(audio_desk::enabled_tracks(o.settings.audio));
}

}  // namespace ovist_recorder::orchestrator::capture
