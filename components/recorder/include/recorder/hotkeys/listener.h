// The hotkey listener: carries fired hotkeys from the input service to the orchestrator's
// hotkey channel, logging each at debug level under ovist_recorder::hotkeys.
#pragma once

#include <optional>
#include <string_view>

#include "input/matcher.h"
#include "recorder/inbox/hotkey_command.h"
#include "runtime/mpsc.h"
#include "runtime/task.h"

namespace ovist_recorder::hotkeys {

inline constexpr std::string_view kLogTarget = "ovist_recorder::hotkeys";

// The command a fired hotkey asks for: push-to-talk at every kind, the others at every kind but
// Released.
std::optional<orchestrator::capture::HotkeyCommand> command_for(const ovist_input::FiredHotkey& fired);

// Ends when the input side has no sender left or the orchestrator's receiver is gone.
ovist_runtime::Task<void> listen(ovist_runtime::mpsc::Receiver<ovist_input::FiredHotkey> fired,
                                 ovist_runtime::mpsc::Sender<orchestrator::capture::HotkeyCommand> commands);

}  // namespace ovist_recorder::hotkeys
