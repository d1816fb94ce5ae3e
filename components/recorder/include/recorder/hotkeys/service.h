// The running hotkey service as the orchestrator sees it: the conflict scan of a binding set
// and the binding set in force. The input side implements it; tests use a twin.
#pragma once

#include <vector>

#include "protocol/hotkeys/hotkey_bindings.h"

namespace ovist_recorder::hotkeys {

struct ConflictScan {
  std::vector<ovist_protocol::hotkeys::HotkeyConflict> conflicts;
  std::vector<ovist_protocol::hotkeys::ShortcutOwner> owners;
};

// Any thread.
class HotkeyService {
 public:
  virtual ~HotkeyService() = default;
  // Set: the scan runs in an environment with no running programs, no overlay shortcut
  // settings and no registration probe; clear: the live environment.
  virtual bool quiet_scan() const = 0;
  // Which bindings collide with shortcuts of the system, other programs or overlays, and the
  // owners found. Blocking: callers run it on the blocking pool. `bindings` carries no earlier
  // findings.
  virtual ConflictScan scan_conflicts(ovist_protocol::hotkeys::HotkeyBindings bindings, bool quiet) = 0;
  // Replaces the binding set the input side matches; its own failures are logged there.
  virtual void update_bindings(ovist_protocol::hotkeys::HotkeyBindings bindings) = 0;
};

}  // namespace ovist_recorder::hotkeys
