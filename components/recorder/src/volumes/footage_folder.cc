#include "recorder/volumes/footage_folder.h"

#include "runtime/files/safe_write.h"

namespace ovist_recorder::volumes {

namespace files = ovist_runtime::files;

files::IoResult<void> create_footage_folder(files::FileOps& ops, MountTable* mounts, const std::filesystem::path& folder) {
  if (auto there = ops.folder_status(folder); there && there->type == files::FileStatus::Type::directory) return {};
  if (mounts) {
    if (auto why = unmounted_root(folder.string(), mounts->mount_points()))
      return std::unexpected(files::IoError{files::IoError::Kind::not_found, std::move(*why)});
  }
  return files::create_directories(ops, folder, 0755);
}

}  // namespace ovist_recorder::volumes
