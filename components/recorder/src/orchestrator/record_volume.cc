// The record volume's root and the volume of a path, from the settings' volumes and the last
// volume refresh.
#include "recorder/orchestrator/record_volume.h"

#include <algorithm>

#include "recorder/orchestrator/state.h"

namespace ovist_recorder::orchestrator {
namespace {

namespace pl = ovist_protocol::library;

const pl::VolumeStatus* status_of(const Orchestrator& o, const ovist_protocol::VolumeId& id) {
  for (const auto& v : o.volumes)
    if (v.id == id) return &v;
  return nullptr;
}

// The claimed record volume when online, else the first online volume.
const pl::VolumeStatus* record_volume(const Orchestrator& o) {
  if (const auto& volumes = o.settings.storage.volumes) {
    for (const auto& v : *volumes) {
      if (v.role != pl::VolumeRole::record || !v.state.active()) continue;
      const auto* status = status_of(o, v.id);
      if (status && status->connected) return status;
    }
  }
  for (const auto& v : o.volumes)
    if (v.connected) return &v;
  return nullptr;
}

// Whether `root` is `path` or one of its ancestors, component by component.
bool holds(const std::filesystem::path& root, const std::filesystem::path& path) {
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

std::filesystem::path record_volume_root(const Orchestrator& o) {
  if (const auto* v = record_volume(o)) return std::filesystem::path(v->path);
  if (!o.settings.storage.library_dir.empty()) return std::filesystem::path(o.settings.storage.library_dir);
  return o.config.library_dir;
}

std::optional<ovist_protocol::VolumeId> volume_for_path(const Orchestrator& o, const std::filesystem::path& path) {
  const pl::VolumeStatus* best = nullptr;
  std::size_t best_length = 0;
  for (const auto& v : o.volumes) {
    if (v.path.empty() || !holds(v.path, path)) continue;
    const auto length = std::filesystem::path(v.path).lexically_normal().string().size();
    if (best && length < best_length) continue;
    best = &v;
    best_length = length;
  }
  if (best) return best->id;
  if (const auto* v = record_volume(o)) return v->id;
  return std::nullopt;
}

}  // namespace ovist_recorder::orchestrator
