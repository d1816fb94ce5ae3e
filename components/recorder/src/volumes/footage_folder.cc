#include "recorder/volumes/footage_folder.h"

#include "runtime/files/footage_modes.h"
#include "runtime/files/safe_write.h"

namespace ovist_recorder::volumes {

namespace files = ovist_runtime::files;

files::IoResult<void> create_footage_folder(files::FileOps& ops, MountTable* mounts, const std::filesystem::path& folder) {
  if (auto there = ops.folder_status(folder); there && there->type == files::FileStatus::Type::directory) return {};
  if (mounts) {
    if (auto why = unmounted_root(folder.string(), mounts->mount_points()))
      return std::unexpected(files::IoError{files::IoError::Kind::not_found, std::move(*why)});
  }
  // The folders above it are the user's own (their Videos folder, a drive's folder) and get the
  // modes such folders commonly have; the footage folder itself is this user's alone.
  if (auto above = files::create_directories(ops, folder.parent_path(), files::kSharedFolderMode); !above) return above;
  auto made = ops.create_directory(folder, files::kFootageFolderMode);
  if (!made && made.error().kind == files::IoError::Kind::already_exists) return {};
  return made;
}

}  // namespace ovist_recorder::volumes
