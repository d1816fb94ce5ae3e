// Whole files read through the file seam: the bounded read loop that the private files use, and
// plain regular files of our own folders (segment journals).
#pragma once

#include <cstddef>
#include <filesystem>
#include <limits>
#include <string>

#include "runtime/files/file_ops.h"

namespace ovist_runtime::files {

// Reads the open file to its end, but never more than `limit` + 1 bytes, so a caller can tell a
// file that is larger than it may be.
IoResult<std::string> read_to_end(FileOps& ops, int fd,
                                  std::size_t limit = std::numeric_limits<std::size_t>::max() - 1);

// As read_to_end, into one buffer made for the `size` bytes the file's status gave, so a large
// file is held once and not in a buffer grown to twice its size; a file that grew meanwhile is
// read on up to the same `limit` + 1 bytes.
IoResult<std::string> read_to_end_sized(FileOps& ops, int fd, std::uint64_t size, std::size_t limit);

// The whole file, which must be a regular file (a FIFO or device at the name is refused with
// "{path} is not a regular file", never waited on) of at most `limit` bytes (a larger one is
// "{path} is larger than {limit} bytes"). A missing file is `not_found`.
IoResult<std::string> read_regular_file(FileOps& ops, const std::filesystem::path& path,
                                        std::size_t limit = std::numeric_limits<std::size_t>::max() - 1);

}  // namespace ovist_runtime::files
