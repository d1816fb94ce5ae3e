// Hotkey actions: each fired hotkey runs the routine of the matching command; a failure is only
// logged. Orchestrator task only.
#pragma once

#include "recorder/inbox/hotkey_command.h"
#include "runtime/task.h"

namespace ovist_recorder::orchestrator {
struct Orchestrator;
}  // namespace ovist_recorder::orchestrator

namespace ovist_recorder::orchestrator::capture {

// A storage box ignores hotkeys (INFO "a storage box ignores hotkeys"); an action that fails
// logs INFO "hotkey had no effect" {action, err}. Nothing is sent to clients but the actions'
// own events.
ovist_runtime::Task<void> hotkey_action(Orchestrator& o, HotkeyCommand command);

}  // namespace ovist_recorder::orchestrator::capture
