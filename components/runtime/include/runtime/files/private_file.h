// Reading a file of the data directory that carries trust (the API token, the runtime file that
// says where to send it): another user must not be able to plant it or swap it for a link, and
// nothing at its name can make the reader hang or read without end.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>

#include "runtime/files/file_ops.h"

namespace ovist_runtime::files {

struct PrivateFileRules {
  // More bytes than this are "{path} is larger than {n} bytes".
  std::size_t max_bytes = 0;
  // Permission bits outside these are removed from the file.
  mode_t allowed_mode = 0;
};

// The API token: ours, private, and at most this long; one open to others is made private.
inline constexpr PrivateFileRules kTokenFileRules{.max_bytes = 1024, .allowed_mode = 0700};
// The runtime file (`daemon.json`), which says where a client sends the token: not secret, but
// read only when it is ours and nobody else can write it (write access for others is removed),
// and at most 64 KiB. The recorder and the shell read both files by these rules.
inline constexpr PrivateFileRules kRuntimeFileRules{.max_bytes = 64 * 1024, .allowed_mode = 0755};

// The whole file. Its folder must be ours and writable by nobody else, and the file itself a
// regular file (not a link to one) that we own; anything else is refused with an error naming
// the path, before a byte is read. A missing file is `not_found`.
IoResult<std::string> read_private_file(FileOps& ops, const std::filesystem::path& path,
                                        const PrivateFileRules& rules);

}  // namespace ovist_runtime::files
