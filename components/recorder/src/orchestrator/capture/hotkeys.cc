// Hotkey actions: the command routine of each hotkey, awaited on the orchestrator task.
#include "recorder/orchestrator/capture/hotkeys.h"

#include <expected>

#include "protocol/api/command_error.h"
#include "recorder/library/clips.h"
#include "recorder/orchestrator/capture/automatic.h"
#include "recorder/orchestrator/capture/bookmarks.h"
#include "recorder/orchestrator/capture/slot.h"
#include "recorder/orchestrator/clips/replay.h"
#include "recorder/commands/command_errors.h"
#include "recorder/orchestrator/mute/mute.h"
#include "recorder/orchestrator/state.h"
#include "recorder/orchestrator/status.h"
#include "runtime/log.h"
#include "orchestrator/capture/log_target.h"

namespace ovist_recorder::orchestrator::capture {
namespace {

namespace hk = ovist_protocol::hotkeys;
namespace st = ovist_protocol::status;
using ovist_protocol::api::CommandError;
using Done = std::expected<void, CommandError>;

template <class T>
Done done(const std::expected<T, CommandError>& r) {
  if (!r) return std::unexpected(r.error());
  return {};
}

ovist_runtime::Task<Done> toggle_session(Orchestrator& o) {
  const auto* record = running(o);
  if (record && record->full_session) {
    auto stopped = co_await stop_session(o);
    co_return stopped;
  }
  auto kept = co_await keep_buffer_as_session(o);
  co_return kept;
}

ovist_runtime::Task<Done> toggle_pause(Orchestrator& o) {
  const auto* paused = std::get_if<capture_slot::Paused>(&o.capture);
  if (paused && paused->reason.is<st::PauseReason::User>()) {
    auto resumed = co_await resume_buffer(o);
    co_return resumed;
  }
  co_return pause_buffer(o);
}

ovist_runtime::Task<Done> open_last_clip(OrchestratorServices& services) {
  auto latest = co_await library::clips::latest_clip(services.library);
  if (!latest) co_return std::unexpected(commands::errors::from_library(latest.error()));
  if (!*latest) co_return std::unexpected(CommandError::not_found("there is no clip yet"));
  publish_event(services, st::DaemonEvent{st::DaemonEvent::OpenClip{(*latest)->id}});
  co_return Done{};
}

ovist_runtime::Task<Done> save_replay(Orchestrator& o, const HotkeyCommand::SaveReplay& save) {
  const auto seconds = replay_seconds(save.length, o.settings.capture.buffer);
  ovist_protocol::library::ClipOrigin origin{ovist_protocol::library::HotkeyOrigin{seconds}};
  auto saved = co_await clips::save_replay(o, std::move(origin), seconds);
  co_return done(saved);
}

ovist_runtime::Task<Done> act(Orchestrator& o, HotkeyCommand& command) {
  switch (command.value.index()) {
    case 0: {
      auto saved = co_await save_replay(o, std::get<HotkeyCommand::SaveReplay>(command.value));
      co_return saved;
    }
    case 1: {
      auto marked = co_await bookmark(o, o);
      co_return marked;
    }
    case 2: {
      auto toggled = co_await toggle_session(o);
      co_return toggled;
    }
    case 3: {
      auto toggled = co_await toggle_pause(o);
      co_return toggled;
    }
    case 4: {
      auto opened = co_await open_last_clip(o);
      co_return opened;
    }
    case 5:
      o.mic_muted = !o.mic_muted;
      co_await mute::sync_mic_mute(o, o, o);
      co_return Done{};
    case 6:
      o.push_to_talk_held = std::get<HotkeyCommand::PushToTalk>(command.value).down;
      co_await mute::sync_mic_mute(o, o, o);
      co_return Done{};
    case 7:
      publish_event(o, st::DaemonEvent{st::DaemonEvent::HotkeyAction{hk::HotkeyAction::command_palette}});
      co_return Done{};
    case 8:
      publish_event(o, st::DaemonEvent{st::DaemonEvent::HotkeyAction{hk::HotkeyAction::copy_for_discord}});
      co_return Done{};
  }
  co_return Done{};
}

}  // namespace

ovist_runtime::Task<void> hotkey_action(Orchestrator& o, HotkeyCommand command) {
  const auto action = command.name();
  if (o.receiving) {
    OVIST_LOG_INFO(kTarget, "a storage box ignores hotkeys", {"action", action});
    co_return;
  }
  auto acted = co_await act(o, command);
  if (!acted) OVIST_LOG_INFO(kTarget, "hotkey had no effect", {"action", action}, {"err", acted.error().text});
}

}  // namespace ovist_recorder::orchestrator::capture
