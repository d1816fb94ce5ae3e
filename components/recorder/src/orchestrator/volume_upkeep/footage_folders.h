// The folders footage may lie in, named to the local API whenever they change so that it serves
// their files: the library folder setting and every volume's folder, as configured and as found
// (a volume followed to another mount point). Orchestrator task only; never blocks.
#pragma once

#include "orchestrator/state.h"

namespace ovist_recorder::orchestrator::volume_upkeep {

// Calls `services.footage_folders` when the folders differ from those it was last told.
void name_footage_folders(OrchestratorServices& services, const SettingsState& settings_state,
                          VolumeState& volume_state);

}  // namespace ovist_recorder::orchestrator::volume_upkeep
