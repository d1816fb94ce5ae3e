// Whole files read through the file seam: the bounded read loop that the private files use, and
// plain regular files of our own folders (segment journals).
#pragma once

#include <cstddef>
#include <cstdint>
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

struct RegularFileRules {
  // More bytes than this are "{path} is larger than {n} bytes", refused before they are held.
  std::size_t max_bytes = 0;
  // A link at the name is read through (a file the user keeps as a link to another, such as a
  // configuration file of theirs); otherwise it is "{path} is not a regular file".
  bool follow_link = false;
};

// The whole file, which must be a regular file (a FIFO or device at the name is refused with
// "{path} is not a regular file", never waited on) of at most `rules.max_bytes`. A missing file
// is `not_found`. Every file that another program, the user or a disk fault can change, and that
// needn't be private (files::read_private_file), is read through this.
IoResult<std::string> read_regular_file(FileOps& ops, const std::filesystem::path& path,
                                        const RegularFileRules& rules);
// The same through the real file operations.
IoResult<std::string> read_regular_file(const std::filesystem::path& path, const RegularFileRules& rules);

// The end of a file that may be any length (a log): its last `rules.max_bytes` at most, never
// more however it grows while it is read, and where they start in it.
struct FileTail {
  std::string bytes;
  std::uint64_t offset = 0;
};
IoResult<FileTail> read_regular_file_tail(FileOps& ops, const std::filesystem::path& path, const RegularFileRules& rules);
IoResult<FileTail> read_regular_file_tail(const std::filesystem::path& path, const RegularFileRules& rules);

}  // namespace ovist_runtime::files
