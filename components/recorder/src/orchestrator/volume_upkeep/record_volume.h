// Where new footage goes and which volume holds a path, from the settings' volumes and the last
// volume refresh: the record volume's root for sessions, clips, thumbnails and exports, the
// volume of a new placement (and a location of this PC completed with one) and the folder of a
// connected volume. Orchestrator task only; none of them waits.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "protocol/id.h"
#include "protocol/library/clip.h"
#include "protocol/library/placement.h"
#include "protocol/library/volume_status.h"

namespace ovist_recorder::orchestrator {
struct OrchestratorServices;
struct SettingsState;
struct VolumeState;
}  // namespace ovist_recorder::orchestrator

namespace ovist_recorder::orchestrator::volume_upkeep {

// The first configured volume whose role is record; none without one.
std::optional<ovist_protocol::VolumeId> configured_record_volume(const SettingsState& settings_state);

// `record_target`, else `configured_record_volume`; none without either.
std::optional<ovist_protocol::VolumeId> record_volume(const SettingsState& settings_state,
                                                      const VolumeState& volume_state);

// The folder of `record_volume` when the last statuses list it as connected, else the library
// folder.
std::filesystem::path record_volume_root(const OrchestratorServices& services, const SettingsState& settings_state,
                                         const VolumeState& volume_state);

// The known volume whose root holds the path (compared component by component; the longest
// root, the later of two equal ones, connected or not), else `record_volume`, else none.
std::optional<ovist_protocol::VolumeId> volume_for_path(const SettingsState& settings_state,
                                                        const VolumeState& volume_state,
                                                        const std::filesystem::path& path);

// Whether the statuses list the volume as connected, and its folder then.
bool volume_is_online(const std::vector<ovist_protocol::library::VolumeStatus>& known,
                      const ovist_protocol::VolumeId& volume);
std::optional<std::filesystem::path> volume_root(const std::vector<ovist_protocol::library::VolumeStatus>& known,
                                                 const ovist_protocol::VolumeId& volume);

// Whether the location lies on `device`, on any of its volumes.
bool on_device(const ovist_protocol::library::PlacementLocation& at, const ovist_protocol::DeviceId& device);

// A device location of this PC without a volume, completed: with `choose_volume`, on
// `record_volume` (staying without one when there is none); without it, the location of the
// clip's first copy on this PC (unchanged when it has none). Any other location as given.
ovist_protocol::library::PlacementLocation local_placement(const OrchestratorServices& services,
                                                           const SettingsState& settings_state,
                                                           const VolumeState& volume_state,
                                                           const ovist_protocol::library::Clip& clip,
                                                           const ovist_protocol::library::PlacementLocation& at,
                                                           bool choose_volume);

}  // namespace ovist_recorder::orchestrator::volume_upkeep
