// The record volume's root, the volume of a path and the volume lookups.
#include "orchestrator/volume_upkeep/record_volume.h"

#include "orchestrator/state.h"

namespace ovist_recorder::orchestrator::volume_upkeep {
namespace {

namespace pl = ovist_protocol::library;

// The pointer leads into `known` and holds only while that list is unchanged.
const pl::VolumeStatus* status_of(const std::vector<pl::VolumeStatus>& known, const ovist_protocol::VolumeId& id) {
  for (const auto& v : known)
    if (v.id == id) return &v;
  return nullptr;
}

// Whether `root` is `path` or one of its ancestors, component by component.
bool holds(const std::filesystem::path& root, const std::filesystem::path& path) {
  // The comparison is purely lexical and resolves no symbolic links. Root /m/a holds /m/a/x and
  // /m/a itself, but not /m/ab, because the component `a` differs from `ab`.
  const auto r = root.lexically_normal();
  const auto p = path.lexically_normal();
  auto ri = r.begin();
  auto pi = p.begin();
  for (; ri != r.end(); ++ri, ++pi) {
    if (ri->empty()) continue;  // a trailing separator
    if (pi == p.end() || *ri != *pi) return false;
  }
  return true;
}

}  // namespace

// The role alone decides: a retiring or disconnected volume is returned as well.
std::optional<ovist_protocol::VolumeId> configured_record_volume(const SettingsState& settings_state) {
  if (const auto& volumes = settings_state.pc_settings.disk.volumes)
    for (const auto& v : *volumes)
      if (v.role == pl::VolumeRole::record) return v.id;
  return std::nullopt;
}

std::optional<ovist_protocol::VolumeId> record_volume(const SettingsState& settings_state,
                                                      const VolumeState& volume_state) {
  // The refresh sets `record_target`, which may differ from the volume that has the record role,
  // so it goes first.
  if (volume_state.record_target) return volume_state.record_target;
  return configured_record_volume(settings_state);
}

std::filesystem::path record_volume_root(const OrchestratorServices& services, const SettingsState& settings_state,
                                         const VolumeState& volume_state) {
  // A record volume that is not connected leads to the library folder, not to another volume. The
  // folder can therefore lie outside the volume that record_volume names.
  if (const auto id = record_volume(settings_state, volume_state))
    if (auto root = volume_root(volume_state.volume_statuses, *id)) return *root;
  if (!settings_state.settings.storage.library_dir.empty())
    return std::filesystem::path(settings_state.settings.storage.library_dir);
  return services.config.library_dir;
}

bool on_device(const pl::PlacementLocation& at, const ovist_protocol::DeviceId& device) {
  const auto* d = at.get<pl::DeviceLocation>();
  return d && d->device_id == device;
}

pl::PlacementLocation local_placement(const OrchestratorServices& services, const SettingsState& settings_state,
                                      const VolumeState& volume_state, const pl::Clip& clip,
                                      const pl::PlacementLocation& at, bool choose_volume) {
  const auto* d = at.get<pl::DeviceLocation>();
  // Locations elsewhere and those that already name a volume pass through, so completing a
  // location a second time changes nothing once it has a volume.
  if (!d || d->device_id != services.device_id || d->volume_id) return at;
  if (choose_volume)
    return pl::PlacementLocation::device(services.device_id, record_volume(settings_state, volume_state));
  // The order of the placements decides: with copies on another device, on this PC's volume A and
  // on its volume B, the result is A. That copy is returned as stored, even if it names no volume.
  for (const auto& p : clip.placements)
    if (const auto* own = p.location.get<pl::DeviceLocation>(); own && own->device_id == services.device_id)
      return p.location;
  return at;
}

std::optional<ovist_protocol::VolumeId> volume_for_path(const SettingsState& settings_state,
                                                        const VolumeState& volume_state,
                                                        const std::filesystem::path& path) {
  const pl::VolumeStatus* best = nullptr;
  std::size_t best_length = 0;
  for (const auto& v : volume_state.volume_statuses) {
    // An empty root has no components to compare, so `holds` would accept every path for it; such
    // a status must be skipped first.
    if (v.path.empty() || !holds(v.path, path)) continue;
    const auto length = std::filesystem::path(v.path).lexically_normal().string().size();
    // Volumes can be nested: for /m/clips/x, the root /m/clips (8 characters) beats /m (2),
    // whichever is listed first. Both hold the same path, so the longer text is the deeper folder.
    if (best && length < best_length) continue;
    best = &v;
    best_length = length;
  }
  if (best) return best->id;
  // This fallback is an assumption about ownership: no known root holds the path.
  return record_volume(settings_state, volume_state);
}

bool volume_is_online(const std::vector<pl::VolumeStatus>& known, const ovist_protocol::VolumeId& volume) {
  const auto* s = status_of(known, volume);
  return s && s->connected;
}

std::optional<std::filesystem::path> volume_root(const std::vector<pl::VolumeStatus>& known,
                                                 const ovist_protocol::VolumeId& volume) {
  const auto* s = status_of(known, volume);
  // A known path is withheld while the volume is disconnected, so callers do not build file paths
  // under a folder whose drive is absent.
  if (!s || !s->connected) return std::nullopt;
  return std::filesystem::path(s->path);
}

}  // namespace ovist_recorder::orchestrator::volume_upkeep
