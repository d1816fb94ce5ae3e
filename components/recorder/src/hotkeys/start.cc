/*
 * Brings up the hotkey input service, or takes over one that is already running, and connects its
 * fired hotkeys to the command channel through a spawned listener. The resulting object owns the
 * service and serialises rebinding and stopping with a mutex. Conflict scans work on the bindings
 * they are given and need no running service.
 */
#include "recorder/hotkeys/start.h"

#include "input/live_shortcuts.h"
#include "input/scan.h"
#include "recorder/hotkeys/listener.h"
#include "runtime/log.h"

namespace ovist_recorder::hotkeys {

void update_bindings(ovist_input::InputService& service, const ovist_protocol::hotkeys::HotkeyBindings& bindings) {
  auto sent = service.set_bindings(bindings.actions);
  // A failed update is only logged, and the caller is not told.
  if (!sent) OVIST_LOG_WARN(kLogTarget, "cannot update hotkey bindings", {"err", sent.error().text()});
}

// The status is read from the parameter that service_ then moves from, so status_ has to be
// declared before service_.
InputHotkeys::InputHotkeys(ovist_input::InputService service, bool quiet)
    : quiet_(quiet), status_(service.status()), service_(std::move(service)) {}

ConflictScan InputHotkeys::scan_conflicts(ovist_protocol::hotkeys::HotkeyBindings bindings, bool quiet) {
  ovist_input::ScanResult found;
  // A quiet scan runs against an empty shortcut system and does not consult the live one.
  if (quiet) {
    ovist_input::EmptyShortcutSystem empty;
    found = ovist_input::scan_hotkey_conflicts(bindings.actions, empty);
  } else {
    ovist_input::LiveShortcutSystem live;
    found = ovist_input::scan_hotkey_conflicts(bindings.actions, live);
  }
  return ConflictScan{std::move(found.conflicts), std::move(found.owners)};
}

void InputHotkeys::update_bindings(ovist_protocol::hotkeys::HotkeyBindings bindings) {
  std::lock_guard lk(m_);
  // Qualified because the plain name would find this member function instead of the free one.
  hotkeys::update_bindings(service_, bindings);
}

void InputHotkeys::stop() {
  std::lock_guard lk(m_);
  service_.stop();
}

std::expected<std::shared_ptr<InputHotkeys>, ovist_input::InputError> start(
    const ovist_runtime::Executor& ex, InputSlot slot, const ovist_protocol::hotkeys::HotkeyBindings& bindings,
    ovist_runtime::mpsc::Sender<orchestrator::capture::HotkeyCommand> commands,
    std::optional<ovist_input::InputServiceOptions> options) {
  if (!slot.service) {
    auto started = ovist_input::start_input_service(bindings.actions,
                                                    options ? std::move(*options) : ovist_input::linux_input_options());
    if (!started) return std::unexpected(std::move(started.error()));
    // The receiver is taken out before the service is moved into the slot, as the listener
    // consumes it separately.
    slot.fired = started->take_fired();
    slot.service.emplace(std::move(*started));
  } else {
    auto rebound = slot.service->set_bindings(bindings.actions);
    if (!rebound) {
      // A service that refuses the new bindings is stopped and its receiver dropped, so a failed
      // start leaves nothing running from the slot.
      slot.service->stop();
      slot.fired.reset();
      return std::unexpected(std::move(rebound.error()));
    }
  }
  // A slot that arrives with a service but no receiver gets no listener, and the command sender is
  // then dropped on return.
  if (slot.fired) ovist_runtime::spawn(ex, listen(std::move(*slot.fired), std::move(commands)));
  return std::make_shared<InputHotkeys>(std::move(*slot.service));
}

}  // namespace ovist_recorder::hotkeys
