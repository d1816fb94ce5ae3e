/*
 * Applies the hotkey merge and the capture upgrade to a PcSettings in place, then compares it with
 * a copy taken beforehand to report whether anything changed.
 */
#include "protocol/settings/scope_upgrade.h"

#include "protocol/settings/hotkey_merge.h"

namespace ovist_protocol::settings {

bool upgrade_pc_scope(PcSettings& pc) {
  PcSettings before = pc;
  merge_hotkey_settings(pc, nullptr);
  upgrade_field(pc.capture, nullptr);
  return !(pc == before);
}

}  // namespace ovist_protocol::settings
