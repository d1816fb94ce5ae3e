// Automatic recording, buffer control and game events of the running session.
#include "orchestrator/capture/automatic.h"

#include "engine/index.h"
#include "protocol/json.h"
#include "recorder/commands/command_errors.h"
#include "recorder/library/sessions.h"
#include "runtime/log.h"
#include "orchestrator/capture/handover.h"
#include "orchestrator/capture/log_target.h"
#include "orchestrator/capture/recording.h"
#include "orchestrator/capture/slot.h"
#include "orchestrator/derivative_runs/runs.h"
#include "orchestrator/status.h"
#include "orchestrator/uploads/queue.h"

namespace ovist_recorder::orchestrator::capture {
namespace {

namespace pl = ovist_protocol::library;
namespace ps = ovist_protocol::settings;
namespace st = ovist_protocol::status;
using ovist_protocol::api::CommandError;

// Needs current_game to be set, since it is dereferenced unchecked; auto_start tests it first. A
// game without an entry in the settings counts as enabled.
bool game_disabled(const SettingsState& settings_state, const GamesState& games_state) {
  for (const auto& entry : settings_state.settings.games)
    if (entry.game == games_state.current_game->game.id) return !entry.enabled;
  return false;
}

bool paused_for(const CaptureState& capture_state, bool (*pred)(const st::PauseReason&)) {
  const auto* paused = std::get_if<slots::Paused>(&capture_state.capture);
  return paused && pred(paused->reason);
}

bool blocked_by_full_disk(const CaptureState& capture_state) {
  const auto* blocked = std::get_if<slots::Blocked>(&capture_state.capture);
  return blocked && blocked->problem.is<st::Problem::DiskFull>();
}

bool is_user(const st::PauseReason& r) { return r.is<st::PauseReason::User>(); }
// Kept apart from is_user so that on_presence_change can lift these two pauses while a pause the
// user asked for stays.
bool is_presence(const st::PauseReason& r) {
  return r.is<st::PauseReason::Away>() || r.is<st::PauseReason::NeverCapture>();
}

}  // namespace

ovist_runtime::Task<void> auto_start(Orchestrator& state) {
  // Anything but Idle is left alone, so a pause, a block, a pending start or a running capture
  // survives this call. Callers that want a new decision must empty the slot first. A storage box
  // has receiving set, whether open or paused, and so never records by itself.
  if (!std::holds_alternative<slots::Idle>(state.capture) || state.receiving) co_return;
  pl::SessionKind kind = pl::SessionKind::buffer;
  // A game in the background is treated like no game at all: the between-games settings decide,
  // and the kind stays buffer.
  if (state.current_game && !state.game_in_background) {
    // A disabled game leaves the slot Idle, not Paused, so the next call can decide again without
    // anything being lifted.
    if (game_disabled(state, state)) co_return;
    if (wants_full_sessions(state, state)) kind = pl::SessionKind::full;
  } else {
    if (state.settings.capture.effective_recording().between_games.is<ps::BetweenGames::Nothing>()) co_return;
    // The reason is stored in the slot, which stops later calls at the Idle test until something
    // clears the pause; on_presence_change does so for away and never-capture.
    if (auto reason = running_game_rule(state, state)) {
      state.capture = slots::Paused{std::move(*reason)};
      publish_status(state);
      co_return;
    }
  }
  auto started = co_await start_recording(state, kind, true);
  // The task returns nothing, so this log line is the one trace of the failure here; commands that
  // await auto_start still answer success.
  if (!started)
    OVIST_LOG_WARN(kTarget, "automatic recording failed to start", {"err", started.error().text},
                   {"kind", kind_text(kind)});
}

// This only empties the slot. Recording resumes when auto_start runs afterwards and finds it Idle.
// A full disk stays blocked, as does a loss that refused_by_user recognises.
void lift_capture_loss(CaptureState& capture_state) {
  const auto* blocked = std::get_if<slots::Blocked>(&capture_state.capture);
  if (!blocked || !blocked->problem.is<st::Problem::CaptureLost>() || refused_by_user(blocked->problem)) return;
  OVIST_LOG_INFO(kTarget, "a new game lifts the capture loss");
  capture_state.capture = slots::Idle{};
}

ovist_runtime::Task<CaptureResult> resume_buffer(Orchestrator& state) {
  // Asking again while a buffer runs or is starting succeeds without a change; a full session in
  // either state is a conflict.
  if (const auto* record = running(state)) {
    if (record->full_session) co_return std::unexpected(CommandError::conflict("a full session is recording"));
    co_return CaptureResult{};
  }
  if (const auto* pending = starting(state)) {
    if (pending->kind == pl::SessionKind::full) co_return std::unexpected(CommandError::conflict("a full session is recording"));
    co_return CaptureResult{};
  }
  // Of the blocked states, a full disk alone refuses here. A user pause or another block falls
  // through, so an explicit request can try to record again.
  if (blocked_by_full_disk(state)) co_return std::unexpected(CommandError::unavailable("not enough free disk space to record"));
  auto started = co_await start_recording(state, pl::SessionKind::buffer);
  co_return started;
}

ovist_runtime::Task<CaptureResult> stop_session(Orchestrator& state) {
  const auto* record = running(state);
  // A session whose capture is still starting (the screen-share dialog open) is stopped too: its
  // start is given up, so it never records after the user stopped it.
  const auto* pending = starting(state);
  // A running or starting buffer does not count: stopping is refused with a conflict and the
  // buffer goes on.
  const bool session = (record && record->full_session) || (pending && pending->kind == pl::SessionKind::full);
  if (!session) co_return std::unexpected(CommandError::conflict("no session is recording"));
  // Must be set before auto_start below, which decides afresh for the same game and would
  // otherwise do so without knowing that the user had stopped its session.
  if (state.current_game) state.game_user_stopped = true;
  (void)take_capture(state, state);
  publish_status(state);
  // Taking the capture out has left the slot Idle, so automatic recording may go straight on, for
  // example with a buffer after a full session.
  co_await auto_start(state);
  co_return CaptureResult{};
}

CaptureResult pause_buffer(Orchestrator& state) {
  if (const auto* record = running(state); record && record->full_session)
    return std::unexpected(CommandError::conflict("a full session is recording; stop it instead"));
  if (std::holds_alternative<slots::Blocked>(state.capture))
    return std::unexpected(CommandError::conflict("the recorder is blocked"));
  // A repeated pause changes and publishes nothing. An away or never-capture pause does not match,
  // so it is replaced by a user pause, which a presence change no longer lifts.
  if (paused_for(state, is_user)) return {};
  (void)take_capture(state, state);
  // Comes after take_capture, which resets the slot to Idle and would wipe the pause if the order
  // were reversed.
  state.capture = slots::Paused{st::PauseReason{st::PauseReason::User{}}};
  publish_status(state);
  return {};
}

ovist_runtime::Task<CaptureResult> keep_buffer_as_session(Orchestrator& state) {
  auto* record = running(state);
  if (record && record->full_session) co_return std::unexpected(CommandError::conflict("a session is already recording"));
  // A start under way records the session once it runs.
  if (auto* pending = starting(state)) {
    // The pending start is shared state, so changing its kind is enough; a second start would
    // compete for the one slot.
    pending->kind = pl::SessionKind::full;
    co_return CaptureResult{};
  }
  if (blocked_by_full_disk(state)) co_return std::unexpected(CommandError::unavailable("not enough free disk space to record"));
  // A buffer someone asked for is not converted: it is stopped and a separate full session starts.
  // Only a buffer begun by automatic recording goes on to the conversion below, where it keeps its
  // session id.
  if (!record || !record->automatic) {
    if (record) (void)take_capture(state, state);
    auto started = co_await start_recording(state, pl::SessionKind::full);
    co_return started;
  }
  // The automatic buffer becomes the session: it keeps everything from now on. A refused kind
  // change leaves the buffer as it was.
  const auto session = record->session_id;
  // The library is changed before the record in memory, so a refusal leaves the two in agreement.
  auto kind = co_await library::sessions::set_session_kind(state.library, session, pl::SessionKind::full);
  if (!kind) co_return std::unexpected(commands::errors::from_library(kind.error()));
  std::shared_ptr<ovist_engine::index::SegmentIndex> adopted;
  // The capture may have ended or been replaced during the await, so the old record pointer is not
  // used again. The id comparison prevents marking a different capture as a full session.
  if (auto* still = running(state); still && still->session_id == session) {
    still->full_session = true;
    adopted = still->index;
  }
  update_segment_pin(state, state, state);
  co_await uploads::queue_session(state, state, state);
  // If the capture ended meanwhile, adopted is null and this step is skipped; the stored session
  // is still full, is still queued for upload, and the command succeeds.
  if (adopted) co_await derivative_runs::adopt_buffer(state, state, state, std::move(adopted));
  co_await load_session(state, state, session);
  publish_status(state);
  co_return CaptureResult{};
}

ovist_runtime::Task<void> on_presence_change(Orchestrator& state) {
  if (paused_for(state, is_presence)) state.capture = slots::Idle{};
  // A lost capture is lifted here whatever caused it, while a block for a full disk remains.
  if (const auto* blocked = std::get_if<slots::Blocked>(&state.capture);
      blocked && blocked->problem.is<st::Problem::CaptureLost>())
    state.capture = slots::Idle{};
  // Only a buffer recorded without a game is handed over. A full session or a game's buffer falls
  // through to auto_start, which returns at once because the slot is not Idle.
  if (const auto* record = running(state); record && !record->full_session && !record->game) {
    co_await hand_over_buffer(state);
    co_return;
  }
  co_await auto_start(state);
}

ovist_runtime::Task<CaptureResult> record_marker_event(OrchestratorServices& services,
                                                       ovist_protocol::games::GameEvent event) {
  // The library call consumes the copy, and the original is kept for the event published once
  // storing has succeeded. A refused event is never announced.
  auto copy = event;
  auto stored = co_await library::sessions::insert_game_event(services.library, std::move(copy));
  if (!stored) co_return std::unexpected(commands::errors::from_library(stored.error()));
  publish_event(services, st::DaemonEvent{st::DaemonEvent::GameEvent{std::move(event)}});
  co_return CaptureResult{};
}

}  // namespace ovist_recorder::orchestrator::capture
