// The footage folders: gathered from the settings and the volume statuses, deduplicated, and
// handed on only when they changed.
#include "orchestrator/volume_upkeep/footage_folders.h"

#include <algorithm>

namespace ovist_recorder::orchestrator::volume_upkeep {

void name_footage_folders(OrchestratorServices& services, const SettingsState& settings_state,
                          VolumeState& volume_state) {
  std::vector<std::filesystem::path> folders;
  // Normalising is purely textual and does not touch the disk: "/a/./b" and "/a/b" become one
  // entry, while two spellings that differ after it stay separate.
  const auto add = [&](const std::string& folder) {
    if (folder.empty()) return;
    std::filesystem::path p = std::filesystem::path(folder).lexically_normal();
    if (std::find(folders.begin(), folders.end(), p) == folders.end()) folders.push_back(std::move(p));
  };
  add(settings_state.pc_settings.disk.library_dir);
  add(settings_state.settings.storage.library_dir);
  if (const auto& volumes = settings_state.pc_settings.disk.volumes)
    for (const auto& v : *volumes) add(v.path);
  for (const auto& s : volume_state.volume_statuses) add(s.path);
  // The comparison includes order, so the same folders gathered in another order count as a
  // change.
  if (folders == volume_state.footage_folders_named) return;
  // Copied here because the next line moves the list away; it is remembered even when no callback
  // is set.
  volume_state.footage_folders_named = folders;
  if (services.footage_folders) services.footage_folders(std::move(folders));
}

}  // namespace ovist_recorder::orchestrator::volume_upkeep
