// File digests of footage: the SHA-256 that identifies a clip or segment and is compared after
// every copy, and the per-part MD5s of multipart cloud uploads. Both stream the file in fixed
// chunks, so memory does not grow with it. Blocking: callers run them on the blocking pool.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/files/io_error.h"

namespace ovist_recorder {
namespace files = ovist_runtime::files;
}  // namespace ovist_recorder

namespace ovist_recorder::checksum {

inline constexpr std::size_t kReadChunk = 256 * 1024;
inline constexpr std::size_t kPartSize = 64 * 1024 * 1024;

// The SHA-256 of the file as 64 lower-case hexadecimal characters. An open or read failure is
// returned unchanged, never a partial digest.
files::IoResult<std::string> hash_file_blocking(const std::filesystem::path& path);

// One MD5 for each 64 MiB part in file order (the last possibly shorter), each in padded
// base64; an empty file gives none.
files::IoResult<std::vector<std::string>> part_md5s_blocking(const std::filesystem::path& path);

}  // namespace ovist_recorder::checksum
