// A hotkey service for the orchestrator's tests: it finds the conflicts a test sets (or throws)
// and records every binding set it is handed.
#pragma once

#include <stdexcept>
#include <vector>

#include "protocol/hotkeys/hotkey_bindings.h"
#include "recorder/hotkeys/service.h"

namespace ovist_recorder::testing {

// Finds what the test sets, or throws; records the binding sets it was given.
class HotkeyTwin : public hotkeys::HotkeyService {
 public:
  bool quiet = true;
  bool fail = false;
  hotkeys::ConflictScan finds;
  std::vector<ovist_protocol::hotkeys::HotkeyBindings> scanned;
  std::vector<ovist_protocol::hotkeys::HotkeyBindings> updates;
  bool quiet_scan() const override { return quiet; }
  hotkeys::ConflictScan scan_conflicts(ovist_protocol::hotkeys::HotkeyBindings bindings, bool) override {
    scanned.push_back(std::move(bindings));
    if (fail) throw std::runtime_error("scanner crashed");
    return finds;
  }
  void update_bindings(ovist_protocol::hotkeys::HotkeyBindings bindings) override { updates.push_back(std::move(bindings)); }
};

}  // namespace ovist_recorder::testing
