/*
 * Turns fired hotkeys into commands for the run loop. A coroutine receives them one at a time,
 * maps each through command_for and awaits the send, so a full command channel holds back further
 * hotkeys. It ends when either channel closes.
 */
#include "recorder/hotkeys/listener.h"

#include "runtime/log.h"

namespace ovist_recorder::hotkeys {

using ovist_input::FiredHotkeyKind;
using orchestrator::capture::HotkeyCommand;

std::optional<HotkeyCommand> command_for(const ovist_input::FiredHotkey& fired) {
  // Push-to-talk needs both edges, press as down and release as up. Other actions run on the
  // press, and their release gives no command.
  const bool released = fired.kind == FiredHotkeyKind::Released;
  if (fired.action == ovist_protocol::hotkeys::HotkeyAction::push_to_talk) {
    return HotkeyCommand::from_binding(fired.action, fired.binding.params, !released);
  }
  if (released) return std::nullopt;
  return HotkeyCommand::from_binding(fired.action, fired.binding.params, true);
}

ovist_runtime::Task<void> listen(ovist_runtime::mpsc::Receiver<ovist_input::FiredHotkey> fired,
                                 ovist_runtime::mpsc::Sender<HotkeyCommand> commands) {
  for (;;) {
    auto next = co_await fired.recv();
    // No value means the sending side is gone and the queue is drained.
    if (!next) co_return;
    OVIST_LOG_DEBUG(kLogTarget, "hotkey", {"action", ovist_protocol::hotkeys::display_name(next->action)},
                    {"kind", ovist_input::kind_name(next->kind)});
    auto command = command_for(*next);
    if (!command) continue;
    auto sent = co_await commands.send(std::move(*command));
    if (!sent) co_return;  // dropping `fired` ends the matcher at its next hotkey
  }
}

}  // namespace ovist_recorder::hotkeys
