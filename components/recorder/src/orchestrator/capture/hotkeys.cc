// Hotkey actions: the command routine of each hotkey, awaited on the orchestrator task.
#include "orchestrator/capture/hotkeys.h"

#include <expected>
#include <variant>

#include "protocol/api/command_error.h"
#include "recorder/commands/command_errors.h"
#include "recorder/library/clips.h"
#include "runtime/log.h"
#include "orchestrator/capture/automatic.h"
#include "orchestrator/capture/bookmarks.h"
#include "orchestrator/capture/log_target.h"
#include "orchestrator/capture/slot.h"
#include "orchestrator/clips/replay.h"
#include "orchestrator/mute/mute.h"
#include "orchestrator/state.h"
#include "orchestrator/status.h"

namespace ovist_recorder::orchestrator::capture {
namespace {

namespace hk = ovist_protocol::hotkeys;
namespace st = ovist_protocol::status;
using ovist_protocol::api::CommandError;
using Done = std::expected<void, CommandError>;

// Drops the value of a successful result and keeps the error, so routines with different results
// share one type.
template <class T>
Done done(const std::expected<T, CommandError>& r) {
  if (!r) return std::unexpected(r.error());
  return {};
}

// Stops the capture only if it is a full session. In every other case, also with nothing running,
// it asks to keep the buffer, and a refusal comes back as the error.
ovist_runtime::Task<Done> toggle_session(Orchestrator& o) {
  const auto* record = running(o);
  if (record && record->full_session) {
    auto stopped = co_await stop_session(o);
    co_return stopped;
  }
  auto kept = co_await keep_buffer_as_session(o);
  co_return kept;
}

// Resumes only a pause the user made. A slot paused for another reason, such as Away, goes to
// pause_buffer like a running one.
ovist_runtime::Task<Done> toggle_pause(Orchestrator& o) {
  const auto* paused = std::get_if<slots::Paused>(&o.capture);
  if (paused && paused->reason.is<st::PauseReason::User>()) {
    auto resumed = co_await resume_buffer(o);
    co_return resumed;
  }
  co_return pause_buffer(o);
}

ovist_runtime::Task<Done> open_last_clip(OrchestratorServices& services) {
  auto latest = co_await library::clips::latest_clip(services.library);
  // The result has two layers: the outer one fails when the library does, the inner one is empty
  // when no clip exists.
  if (!latest) co_return std::unexpected(commands::errors::from_library(latest.error()));
  if (!*latest) co_return std::unexpected(CommandError::not_found("there is no clip yet"));
  publish_event(services, st::DaemonEvent{st::DaemonEvent::OpenClip{(*latest)->id}});
  co_return Done{};
}

ovist_runtime::Task<Done> save_replay(Orchestrator& o, const HotkeyCommand::SaveReplay& save) {
  // Worked out once, so the length stored in the clip's origin is the length asked of the cut.
  const auto seconds = replay_seconds(save.length, o.settings.capture.buffer);
  ovist_protocol::library::ClipOrigin origin{ovist_protocol::library::HotkeyOrigin{seconds}};
  auto saved = co_await clips::save_replay(o, std::move(origin), seconds);
  co_return done(saved);
}

// One overload a hotkey command; the command is visited by type.
ovist_runtime::Task<Done> act(Orchestrator& o, const HotkeyCommand::SaveReplay& save) { return save_replay(o, save); }

ovist_runtime::Task<Done> act(Orchestrator& o, HotkeyCommand::Bookmark) {
  auto marked = co_await bookmark(o, o);
  co_return marked;
}

ovist_runtime::Task<Done> act(Orchestrator& o, HotkeyCommand::ToggleSession) { return toggle_session(o); }

ovist_runtime::Task<Done> act(Orchestrator& o, HotkeyCommand::PauseBuffer) { return toggle_pause(o); }

ovist_runtime::Task<Done> act(Orchestrator& o, HotkeyCommand::OpenLastClip) { return open_last_clip(o); }

ovist_runtime::Task<Done> act(Orchestrator& o, HotkeyCommand::MuteMic) {
  // Flipped before the sync, which works on the state passed to it. finish_start runs the same
  // sync, so a mute chosen while nothing records is not lost for the next capture.
  o.mic_muted = !o.mic_muted;
  co_await mute::sync_mic_mute(o, o, o);
  co_return Done{};
}

ovist_runtime::Task<Done> act(Orchestrator& o, HotkeyCommand::PushToTalk push) {
  // Set from the key's position, not flipped: a repeated press or release leaves the same value.
  o.push_to_talk_held = push.down;
  co_await mute::sync_mic_mute(o, o, o);
  co_return Done{};
}

ovist_runtime::Task<Done> act(Orchestrator& o, HotkeyCommand::CommandPalette) {
  publish_event(o, st::DaemonEvent{st::DaemonEvent::HotkeyAction{hk::HotkeyAction::command_palette}});
  co_return Done{};
}

ovist_runtime::Task<Done> act(Orchestrator& o, HotkeyCommand::CopyForDiscord) {
  publish_event(o, st::DaemonEvent{st::DaemonEvent::HotkeyAction{hk::HotkeyAction::copy_for_discord}});
  co_return Done{};
}

}  // namespace

ovist_runtime::Task<void> hotkey_action(Orchestrator& o, HotkeyCommand command) {
  const auto action = command.name();
  // Returns before any routine runs, so the mute and push-to-talk flags stay as they were.
  if (o.receiving) {
    OVIST_LOG_INFO(kTarget, "a storage box ignores hotkeys", {"action", action});
    co_return;
  }
  // `command` lives in this coroutine's frame until the awaited task ends, so the reference
  // save_replay takes into it stays valid. A command type without an `act` overload does not
  // compile.
  auto acted = co_await std::visit([&o](auto& c) { return act(o, c); }, command.value);
  // Ordinary refusals end here too, for example "there is no clip yet" from open_last_clip.
  if (!acted) OVIST_LOG_INFO(kTarget, "hotkey had no effect", {"action", action}, {"err", acted.error().text});
}

}  // namespace ovist_recorder::orchestrator::capture
