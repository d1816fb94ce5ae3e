// Raising the open-file limit at start, and the share of descriptors left to API connections.
#include "open_files.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdint>

#include "recorder/daemon/daemon.h"
#include "runtime/log.h"

namespace ovist_recorder::daemon {

// Lifts the soft descriptor limit to the hard one and returns the limits then in force. An
// unreadable limit comes back as zeros, which `connection_cap` takes as unknown, keeping the
// configured count.
OpenFileLimit raise_open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return {};
  const rlim_t was = limit.rlim_cur;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    // `limit` changes only once the kernel has accepted the raise, so the log and the result stay
    // true after a refusal.
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  OVIST_LOG_DEBUG(kLogTarget, "open-file limit", {"soft", static_cast<std::uint64_t>(limit.rlim_cur)},
                  {"hard", static_cast<std::uint64_t>(limit.rlim_max)}, {"was", static_cast<std::uint64_t>(was)});
  return OpenFileLimit{limit.rlim_cur, limit.rlim_max};
}

std::size_t connection_cap(std::size_t configured, std::uint64_t soft) {
  if (soft == 0) return std::max<std::size_t>(configured, 1);
  // With 1000 configured, a soft limit of 1024 gives 512; a soft limit of 1 halves to 0 and is
  // lifted to 1.
  const auto half = static_cast<std::size_t>(std::min<std::uint64_t>(soft / 2, SIZE_MAX));
  return std::max<std::size_t>(std::min(configured, half), 1);
}

}  // namespace ovist_recorder::daemon
