// How much room the drive under a folder has: the bytes available to the user and the drive's
// size. The volume refresh, the disk probe and the disk-full guard read it; tests hand in fixed
// figures. Blocking; any thread.
#pragma once

#include <cstdint>
#include <filesystem>

#include "runtime/files/io_error.h"

namespace ovist_recorder::volumes {

struct DriveSpace {
  std::uint64_t free = 0;
  std::uint64_t total = 0;
  bool operator==(const DriveSpace&) const = default;
};

class DiskSpace {
 public:
  virtual ~DiskSpace() = default;
  // The drive that holds `folder`; the system's error when the folder cannot be looked at.
  virtual ovist_runtime::files::IoResult<DriveSpace> space(const std::filesystem::path& folder) = 0;
};

// statvfs: free is f_bavail × f_frsize, total f_blocks × f_frsize.
class StatvfsDiskSpace final : public DiskSpace {
 public:
  ovist_runtime::files::IoResult<DriveSpace> space(const std::filesystem::path& folder) override;
};

}  // namespace ovist_recorder::volumes
