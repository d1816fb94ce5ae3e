// Forcing a written file's content to the disk before it is renamed into place: fdatasync(2),
// which leaves out the metadata a read does not need. Blocking; any thread.
#pragma once

#include <unistd.h>

#include <cerrno>

#include "runtime/files/io_error.h"

namespace ovist_runtime::files {

inline IoResult<void> sync_data(int fd) {
  int rc;
  do rc = ::fdatasync(fd);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) return std::unexpected(IoError::from_errno(errno));
  return {};
}

}  // namespace ovist_runtime::files
