// The texts of the daemon's start-up and shutdown failures.
#include "recorder/daemon/daemon_error.h"

#include <fmt/format.h>

namespace ovist_recorder::daemon {

// Chooses the wording by `kind`, which also decides whether `subject`, `detail` or both are shown.
std::string DaemonError::message() const {
  switch (kind) {
    case Kind::create_data_dir:
      return fmt::format("cannot create data directory {}: {}", subject, detail);
    // These kinds pass `detail` on with no prefix and drop `subject`, so whoever fills `detail`
    // must make it a full message.
    case Kind::data_dir_shared:
    case Kind::data_dir_lock:
    case Kind::library:
      return detail;
    case Kind::token:
      return fmt::format("cannot read or create the API token: {}", detail);
    case Kind::not_loopback:
      return fmt::format("refusing to listen on {}: the API is local-only and needs a loopback address", subject);
    case Kind::listen:
      // Tests whether a uid is present, not its value, so a holder with uid 0 is still named.
      if (holder_uid) {
        return fmt::format("cannot listen on {}: {} (held by a process of uid {})", subject, detail, *holder_uid);
      }
      return fmt::format("cannot listen on {}: {}", subject, detail);
    case Kind::runtime_file:
      return fmt::format("cannot write runtime file {}: {}", subject, detail);
    case Kind::server:
      return fmt::format("server failed: {}", detail);
  }
  // Reached only if `kind` matches none of the cases.
  return detail;
}

}  // namespace ovist_recorder::daemon
