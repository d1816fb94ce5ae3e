// The descriptors the recorder may hold: at start the soft open-file limit is raised to the hard
// one, and the local API's connections are held to a share of it, so that clients holding
// connections never take the files recording needs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ovist_recorder::daemon {

struct OpenFileLimit {
  std::uint64_t soft = 0;
  std::uint64_t hard = 0;
};

// Raises the process's soft limit to its hard limit; the limits in force afterwards. Logs both
// at debug. A limit that cannot be read or raised is left as it is.
OpenFileLimit raise_open_file_limit();

// The API connections held at once under `soft` descriptors: `configured`, but at most half of
// them and at least one.
std::size_t connection_cap(std::size_t configured, std::uint64_t soft);

}  // namespace ovist_recorder::daemon
