// The drive figures through statvfs.
#include "recorder/volumes/disk_space.h"

#include <sys/statvfs.h>

#include <cerrno>

namespace ovist_recorder::volumes {

// Asks statvfs about the file system that holds the folder and multiplies its block counts by
// f_frsize, the unit they are given in; f_bavail counts only the blocks open to unprivileged
// users.
ovist_runtime::files::IoResult<DriveSpace> StatvfsDiskSpace::space(const std::filesystem::path& folder) {
  struct statvfs s {};
  if (::statvfs(folder.c_str(), &s) != 0) return std::unexpected(ovist_runtime::files::IoError::from_errno(errno));
  const auto unit = static_cast<std::uint64_t>(s.f_frsize);
  return DriveSpace{static_cast<std::uint64_t>(s.f_bavail) * unit, static_cast<std::uint64_t>(s.f_blocks) * unit};
}

}  // namespace ovist_recorder::volumes
