// Every folder, and every exports folder, a job of this recorder may have written to.
#include "orchestrator/clips/exports_folders.h"

#include <vector>

#include "orchestrator/volume_upkeep/record_volume.h"

namespace ovist_recorder::orchestrator::clips {

std::set<std::filesystem::path> footage_roots(Orchestrator& state) {
  std::vector<std::filesystem::path> roots{volume_upkeep::record_volume_root(state, state, state),
                                           state.config.library_dir};
  // An unset folder must be skipped: an empty root would turn into the relative path "exports".
  if (!state.settings.storage.library_dir.empty()) roots.emplace_back(state.settings.storage.library_dir);
  for (const auto& v : state.volume_statuses)
    if (v.connected && !v.path.empty()) roots.emplace_back(v.path);
  std::set<std::filesystem::path> out;
  // Makes "/a/./b" and "/a/b" one entry. The disk isn't consulted, so links stay unresolved.
  for (const auto& root : roots) out.insert(root.lexically_normal());
  return out;
}

std::set<std::filesystem::path> exports_folders(Orchestrator& state) {
  std::set<std::filesystem::path> out;
  // Roots "/a/b" and "/a/b/" are distinct in the set above, but both become "/a/b/exports" here
  // and are listed once.
  for (const auto& root : footage_roots(state)) out.insert((root / "exports").lexically_normal());
  return out;
}

}  // namespace ovist_recorder::orchestrator::clips
