// Whole-file reads through the seam.
#include "runtime/files/read_file.h"

#include <algorithm>

namespace ovist_runtime::files {

IoResult<std::string> read_to_end(FileOps& ops, int fd, std::size_t limit) {
  constexpr std::size_t kChunk = 64 * 1024;
  std::string bytes;
  std::size_t filled = 0;
  while (filled <= limit) {
    bytes.resize(filled + std::min(kChunk, limit + 1 - filled));
    auto n = ops.read(fd, bytes.data() + filled, bytes.size() - filled);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    filled += *n;
  }
  bytes.resize(filled);
  return bytes;
}

IoResult<std::string> read_to_end_sized(FileOps& ops, int fd, std::uint64_t size, std::size_t limit) {
  std::string bytes(static_cast<std::size_t>(std::min<std::uint64_t>(size, limit)), '\0');
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    auto n = ops.read(fd, bytes.data() + filled, bytes.size() - filled);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    filled += *n;
  }
  bytes.resize(filled);
  if (filled < size) return bytes;
  char more[16 * 1024];
  while (bytes.size() <= limit) {
    auto n = ops.read(fd, more, std::min(sizeof more, limit + 1 - bytes.size()));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    bytes.append(more, *n);
  }
  return bytes;
}

IoResult<std::string> read_regular_file(FileOps& ops, const std::filesystem::path& path, std::size_t limit) {
  auto fd = ops.open_read(path);
  if (!fd) return std::unexpected(fd.error());
  auto bytes = [&]() -> IoResult<std::string> {
    auto status = ops.status(*fd);
    if (!status) return std::unexpected(status.error());
    if (status->type != FileStatus::Type::regular) return std::unexpected(IoError::not_regular_file(path));
    auto read = read_to_end(ops, *fd, limit);
    if (read && read->size() > limit) return std::unexpected(IoError::too_large(path, limit));
    return read;
  }();
  auto closed = ops.close(*fd);
  if (!bytes) return bytes;
  if (!closed) return std::unexpected(closed.error());
  return bytes;
}

}  // namespace ovist_runtime::files
