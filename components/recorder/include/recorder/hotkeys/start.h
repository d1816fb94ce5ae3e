// The recorder's side of the global input service: starting it with the bindings in force and
// spawning the listener, pushing new bindings, and the conflict scan the orchestrator runs.
#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <optional>

#include "input/matcher.h"
#include "input/service.h"
#include "protocol/hotkeys/hotkey_bindings.h"
#include "recorder/hotkeys/service.h"
#include "recorder/inbox/hotkey_command.h"
#include "runtime/mpsc.h"
#include "runtime/task.h"

namespace ovist_recorder::hotkeys {

// A running input service, or none yet, with its fired-hotkey receiver.
struct InputSlot {
  std::optional<ovist_input::InputService> service;
  std::optional<ovist_runtime::mpsc::Receiver<ovist_input::FiredHotkey>> fired;
};

// Sends the bindings to the service; a service that no longer takes them logs WARN "cannot
// update hotkey bindings" {err} and keeps what it had.
void update_bindings(ovist_input::InputService& service, const ovist_protocol::hotkeys::HotkeyBindings& bindings);

// The running service as the orchestrator sees it. Any thread.
class InputHotkeys final : public HotkeyService {
 public:
  explicit InputHotkeys(ovist_input::InputService service, bool quiet = false);
  bool quiet_scan() const override { return quiet_; }
  ConflictScan scan_conflicts(ovist_protocol::hotkeys::HotkeyBindings bindings, bool quiet) override;
  void update_bindings(ovist_protocol::hotkeys::HotkeyBindings bindings) override;
  // Stops the threads and joins them; later updates log the warning.
  void stop();
  // What the service listens through.
  ovist_protocol::status::HotkeysStatus status() const { return status_; }

 private:
  bool quiet_;
  ovist_protocol::status::HotkeysStatus status_;
  std::mutex m_;
  ovist_input::InputService service_;
};

// Starts the service in an empty slot (or rebinds the one it holds; a failed rebind stops it),
// spawns the listener detached, and returns the running service. `options` are the Linux
// layers unless given.
std::expected<std::shared_ptr<InputHotkeys>, ovist_input::InputError> start(
    const ovist_runtime::Executor& ex, InputSlot slot, const ovist_protocol::hotkeys::HotkeyBindings& bindings,
    ovist_runtime::mpsc::Sender<orchestrator::capture::HotkeyCommand> commands,
    std::optional<ovist_input::InputServiceOptions> options = std::nullopt);

}  // namespace ovist_recorder::hotkeys
