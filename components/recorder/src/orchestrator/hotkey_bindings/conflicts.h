// Hotkey conflict detection for the orchestrator: refreshes the derived `conflicts` and
// `owners` of a PC document's binding set, at start-up and on every settings change.
// Orchestrator task only; the scan itself runs on the blocking pool.
#pragma once

#include <memory>

#include "protocol/hotkeys/hotkey_bindings.h"
#include "protocol/settings/pc_settings.h"
#include "recorder/hotkeys/service.h"
#include "runtime/blocking.h"
#include "runtime/task.h"

namespace ovist_recorder::orchestrator {
struct OrchestratorServices;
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

}  // namespace ovist_recorder::orchestrator::hotkey_bindings
