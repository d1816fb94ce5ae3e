// Hotkey conflict detection and the bindings handed to the hotkey service.
#include "orchestrator/hotkey_bindings/conflicts.h"

#include <exception>

#include "runtime/log.h"
#include "orchestrator/state.h"

namespace ovist_recorder::orchestrator::hotkey_bindings {

// Runs the conflict scan as a pool job and stores its findings in the settings document;
// separately, it gives the hotkey service the set to match. detect_conflicts awaits
// refresh_conflicts, while refresh_hotkeys is synchronous and starts no scan.
ovist_runtime::Task<hotkeys::ConflictScan> refresh_conflicts(std::shared_ptr<hotkeys::HotkeyService> service,
                                                             ovist_runtime::BlockingPool& pool,
                                                             ovist_protocol::hotkeys::HotkeyBindings bindings) {
  // Read before the lambda's capture moves service away; after that the local pointer is null.
  const bool quiet = service->quiet_scan();
  auto task = pool.spawn([service = std::move(service), bindings = std::move(bindings), quiet]() mutable {
    return service->scan_conflicts(std::move(bindings), quiet);
  });
  auto joined = co_await task.join();
  if (!joined) {
    OVIST_LOG_WARN("ovist_recorder::hotkeys", "hotkey conflict detection failed", {"err", joined.error().message()});
    co_return hotkeys::ConflictScan{};
  }
  co_return std::move(*joined);
}

ovist_runtime::Task<void> detect_conflicts(OrchestratorServices& services, ovist_protocol::settings::PcSettings& pc) {
  auto& bindings = pc.hotkeys.bindings;
  if (!bindings) co_return;
  // Starts empty, so without a service or a pool the assignments below clear old findings.
  hotkeys::ConflictScan found;
  if (services.hotkey_service && services.blocking) {
    // The scan never sees its own earlier output.
    ovist_protocol::hotkeys::HotkeyBindings copy{bindings->actions, {}, {}};
    found = co_await refresh_conflicts(services.hotkey_service, *services.blocking, std::move(copy));
  }
  // bindings refers into pc across the await above, so the caller must keep pc alive, with its
  // bindings set, until this task ends.
  bindings->conflicts = std::move(found.conflicts);
  bindings->owners = std::move(found.owners);
}

void refresh_hotkeys(OrchestratorServices& services, const SettingsState& settings_state,
                     const StatusState& status_state) {
  if (!services.hotkey_service) return;
  // The empty set replaces the earlier one; merely returning would leave the old keys in force.
  if (status_state.receiving) {
    services.hotkey_service->update_bindings(ovist_protocol::hotkeys::HotkeyBindings{});
    return;
  }
  const auto& pc = settings_state.pc_settings;
  services.hotkey_service->update_bindings(pc.hotkeys.effective_bindings(pc.audio.push_to_talk));
}

}  // namespace ovist_recorder::orchestrator::hotkey_bindings
