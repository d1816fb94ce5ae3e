// The gapless buffer hand-over and the desktop buffer's pause.
#include "orchestrator/capture/handover.h"

#include <utility>

#include "protocol/json.h"
#include "runtime/log.h"
#include "orchestrator/capture/automatic.h"
#include "orchestrator/capture/log_target.h"
#include "orchestrator/capture/recording.h"
#include "orchestrator/capture/slot.h"
#include "orchestrator/status.h"

namespace ovist_recorder::orchestrator::capture {
namespace {

namespace st = ovist_protocol::status;
namespace ps = ovist_protocol::settings;

// True only for a running capture that was started automatically, is not a full session and has no
// game, so a game's buffer never counts.
bool between_games_buffer(const CaptureState& capture_state) {
  const auto* record = running(capture_state);
  return record && record->automatic && !record->full_session && !record->game;
}

// A pause the user asked for is not matched, so pause_desktop_buffer leaves it in the slot.
bool paused_by_presence(const CaptureState& capture_state) {
  const auto* paused = std::get_if<slots::Paused>(&capture_state.capture);
  return paused && (paused->reason.is<st::PauseReason::Away>() || paused->reason.is<st::PauseReason::NeverCapture>());
}

}  // namespace

// Empties the slot before the new start; a slot that holds no running capture is put back
// unchanged.
ovist_runtime::Task<void> hand_over_buffer(Orchestrator& state) {
  auto slot = std::exchange(state.capture, CaptureSlot{slots::Idle{}});
  auto* old = std::get_if<slots::Running>(&slot);
  if (!old || !old->record) {
    state.capture = std::move(slot);
    co_return;
  }
  state.capture_stats.reset();
  auto record = std::move(old->record);
  // The old capture goes on recording while the new one starts, in `captures`, until the new one
  // runs or fails.
  co_await auto_start(state);
  // A start is now under way: on_capture_started stops the outgoing session once that start has
  // its outcome.
  if (auto* pending = starting(state)) {
    const auto session = record->session_id;
    pending->outgoing = session;
    state.captures.insert_or_assign(session, std::move(record));
    co_return;
  }
  // No start is pending, so nothing later would stop the old capture; it ends here.
  const auto session = stop_capture(state, std::move(record));
  OVIST_LOG_INFO(kTarget, "buffer handed over", {"session_id", session.to_string()});
}

ovist_runtime::Task<void> pause_desktop_buffer(Orchestrator& state) {
  if (state.receiving) co_return;
  if (between_games_buffer(state) || paused_by_presence(state)) {
    // A game in the background counts as no game: with current_game set and game_in_background
    // true, the desktop buffer is still wanted.
    const bool wanted = !state.settings.capture.effective_recording().between_games.is<ps::BetweenGames::Nothing>() &&
                        (!state.current_game || state.game_in_background);
    auto reason = running_game_rule(state, state);
    if (wanted && reason) {
      (void)take_capture(state, state);
      // Logged before the next line moves the reason away.
      OVIST_LOG_INFO(kTarget, "desktop buffer paused", {"reason", ovist_protocol::json::debug_form(*reason)});
      state.capture = slots::Paused{std::move(*reason)};
    } else if (wanted) {
      // No rule applies any more: a presence pause is cleared, while a running buffer goes on
      // untouched.
      if (!running(state)) state.capture = slots::Idle{};
    } else {
      (void)take_capture(state, state);
    }
  }
  co_await auto_start(state);
  publish_status(state);
}

}  // namespace ovist_recorder::orchestrator::capture
