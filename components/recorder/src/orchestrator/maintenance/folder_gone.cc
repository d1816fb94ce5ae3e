// Whether a session folder is gone for good, and the marking a folder lies under.
#include "orchestrator/maintenance/folder_gone.h"

#include "recorder/fs/entry_status.h"
#include "recorder/fs/path_compare.h"
#include "recorder/volumes/marker.h"

namespace ovist_recorder::orchestrator::maintenance {

std::optional<ovist_protocol::Uuid> folder_marking(ovist_runtime::files::FileOps& files, const std::filesystem::path& dir,
                                                   const std::vector<ovist_protocol::library::StorageVolume>& volumes) {
  const auto root = dir.parent_path().parent_path();
  for (const auto& v : volumes) {
    if (!::ovist_recorder::fs::path_eq(std::filesystem::path(v.path), root)) continue;
    if (auto stamp = volumes::read_stamp(files, root, v.id)) return stamp;
  }
  return std::nullopt;
}

std::optional<ovist_protocol::Uuid> root_marking(ovist_runtime::files::FileOps& files, const std::filesystem::path& dir) {
  const auto root = dir.parent_path().parent_path();
  auto marker = volumes::read_marker(files, root);
  if (!marker || !*marker) return std::nullopt;
  return volumes::read_stamp(files, root, **marker);
}

bool session_folder_gone(ovist_runtime::files::FileOps& files, const std::filesystem::path& dir,
                         const std::vector<ovist_protocol::library::StorageVolume>& volumes,
                         const std::optional<ovist_protocol::Uuid>& marked_under) {
  if (!marked_under) return false;
  // Anything in its place, a link among them, or a look that fails otherwise: not gone.
  if (auto there = ::ovist_recorder::fs::entry_status(files, dir); there || there.error().kind != ovist_runtime::files::IoError::Kind::not_found)
    return false;
  // Its going not on the disk yet: a power cut could bring it back unprovable.
  if (!files.sync_directory(dir.parent_path())) return false;
  return folder_marking(files, dir, volumes) == marked_under;
}

}  // namespace ovist_recorder::orchestrator::maintenance
