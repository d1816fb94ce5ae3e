// Deleting an unwanted file, logging any failure but a missing file.
#include "recorder/orchestrator/capture/remove_file.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

#include "runtime/log.h"

namespace ovist_recorder::orchestrator::capture {

void remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return;
  const int err = errno;
  OVIST_LOG_WARN("ovist_recorder::orchestrator::capture", "cannot remove file", {"path", path.string()},
                 {"err", std::string(std::strerror(err))});
}

}  // namespace ovist_recorder::orchestrator::capture
