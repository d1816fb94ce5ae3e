// Whether a session folder is gone for good.
#include "orchestrator/maintenance/folder_gone.h"

#include <system_error>

#include "recorder/fs/path_compare.h"
#include "recorder/volumes/marker.h"

namespace ovist_recorder::orchestrator::maintenance {

bool session_folder_gone(ovist_runtime::files::FileOps& files, const std::filesystem::path& dir,
                         const std::vector<ovist_protocol::library::StorageVolume>& volumes,
                         std::optional<ovist_protocol::UnixMillis> known_since) {
  std::error_code ec;
  if (std::filesystem::symlink_status(dir, ec).type() != std::filesystem::file_type::not_found) return false;
  // Its going not on the disk yet: a power cut could bring it back unprovable.
  if (!files.sync_directory(dir.parent_path())) return false;
  const auto root = dir.parent_path().parent_path();
  for (const auto& v : volumes) {
    if (!::ovist_recorder::fs::path_eq(std::filesystem::path(v.path), root)) continue;
    auto marker = volumes::read_marker(files, root);
    if (!marker || !*marker || **marker != v.id) continue;
    if (!known_since) return true;
    auto written = files.folder_status(root / volumes::kMarkerFile);
    return written && written->modified_ns / 1'000'000 <= known_since->value;
  }
  return false;
}

}  // namespace ovist_recorder::orchestrator::maintenance
