// The three inputs that only the orchestrator's run loop reads, besides its request channel:
// games-watcher updates, hotkey presses and presence changes. Each a bounded channel of 16.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "protocol/games/game_ref.h"
#include "recorder/inbox/hotkey_command.h"
#include "recorder/presence/presence.h"
#include "runtime/mpsc.h"

namespace ovist_events::pack {
struct Pack;
}  // namespace ovist_events::pack

namespace ovist_recorder::orchestrator {

inline constexpr std::size_t kInputCapacity = 16;

struct GameStarted {
  ovist_protocol::games::GameRef game;
  // The game's program name as the games watcher reports it.
  std::string exe;
  std::uint32_t pid = 0;
  // The game's loaded pack, if any.
  std::shared_ptr<const ovist_events::pack::Pack> pack;
};

struct GameStopped {
  ovist_protocol::games::GameRef game;
};

struct GameChange {
  std::variant<GameStarted, GameStopped> value;
};

struct OrchestratorInputs {
  ovist_runtime::mpsc::Receiver<GameChange> games;
  ovist_runtime::mpsc::Receiver<capture::HotkeyCommand> hotkeys;
  ovist_runtime::mpsc::Receiver<presence::Presence> presence;
};

// The producers' ends of the three inputs.
struct InputSenders {
  ovist_runtime::mpsc::Sender<GameChange> games;
  ovist_runtime::mpsc::Sender<capture::HotkeyCommand> hotkeys;
  ovist_runtime::mpsc::Sender<presence::Presence> presence;
};

// Three new channels of kInputCapacity.
std::pair<InputSenders, OrchestratorInputs> make_inputs();

}  // namespace ovist_recorder::orchestrator
