// The orchestrator's hotkey bindings: conflict detection, which refreshes the derived
// `conflicts` and `owners` of a PC document's binding set at start-up and on every settings
// change, and the binding set the global hotkey service matches, renewed after a settings change
// and when this PC's role changes. Orchestrator task only; the scan runs on the blocking pool.
#pragma once

#include <memory>

#include "protocol/hotkeys/hotkey_bindings.h"
#include "protocol/settings/pc_settings.h"
#include "recorder/hotkeys/service.h"
#include "runtime/blocking.h"
#include "runtime/task.h"

namespace ovist_recorder::orchestrator {
struct OrchestratorServices;
struct SettingsState;
struct StatusState;
}  // namespace ovist_recorder::orchestrator

namespace ovist_recorder::orchestrator::hotkey_bindings {

// The scan of `bindings` (its earlier findings already emptied) on the pool, in the
// environment the service's flag picks. A failed scan task logs WARN "hotkey conflict detection
// failed" {err} and gives empty lists. Never fails.
ovist_runtime::Task<hotkeys::ConflictScan> refresh_conflicts(std::shared_ptr<hotkeys::HotkeyService> service,
                                                             ovist_runtime::BlockingPool& pool,
                                                             ovist_protocol::hotkeys::HotkeyBindings bindings);

// Without `hotkeys.bindings` nothing happens. Without a hotkey service (or a blocking pool)
// both lists become empty; otherwise they become the scan's findings. `actions` stay as they are.
ovist_runtime::Task<void> detect_conflicts(OrchestratorServices& services, ovist_protocol::settings::PcSettings& pc);

// Without a hotkey service nothing happens. A recorder hands the service the effective bindings
// of its hotkey settings; a storage box hands it none, so that no key stays grabbed.
void refresh_hotkeys(OrchestratorServices& services, const SettingsState& settings_state,
                     const StatusState& status_state);

}  // namespace ovist_recorder::orchestrator::hotkey_bindings
