// Whole-file reads through the seam.
#include "runtime/files/read_file.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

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

namespace {

// Opens the regular file at `path` (its link resolved first when `follow_link`: the target is
// opened without following links, so one swapped in meanwhile is refused rather than followed),
// hands its descriptor and status to `read` and closes it.
template <class T, class Read>
IoResult<T> with_regular_file(FileOps& ops, const std::filesystem::path& path, bool follow_link, Read read) {
  std::filesystem::path target = path;
  if (follow_link) {
    std::error_code ec;
    auto resolved = std::filesystem::canonical(path, ec);
    if (ec) return std::unexpected(IoError::from_errno(ec.value()));
    target = std::move(resolved);
  }
  auto fd = ops.open_read(target);
  if (!fd) {
    if (follow_link && fd.error() == IoError::not_regular_file(target)) return std::unexpected(IoError::not_regular_file(path));
    return std::unexpected(fd.error());
  }
  auto out = [&]() -> IoResult<T> {
    auto status = ops.status(*fd);
    if (!status) return std::unexpected(status.error());
    if (status->type != FileStatus::Type::regular) return std::unexpected(IoError::not_regular_file(path));
    return read(*fd, *status);
  }();
  auto closed = ops.close(*fd);
  if (!out) return out;
  if (!closed) return std::unexpected(closed.error());
  return out;
}

}  // namespace

IoResult<std::string> read_regular_file(FileOps& ops, const std::filesystem::path& path,
                                        const RegularFileRules& rules) {
  return with_regular_file<std::string>(ops, path, rules.follow_link, [&](int fd, const FileStatus& status) -> IoResult<std::string> {
    if (status.size > rules.max_bytes) return std::unexpected(IoError::too_large(path, rules.max_bytes));
    // The size may have grown since fstat: read one byte past the cap to tell.
    auto bytes = read_to_end_sized(ops, fd, status.size, rules.max_bytes);
    if (bytes && bytes->size() > rules.max_bytes) return std::unexpected(IoError::too_large(path, rules.max_bytes));
    return bytes;
  });
}

IoResult<FileTail> read_regular_file_tail(FileOps& ops, const std::filesystem::path& path,
                                          const RegularFileRules& rules) {
  return with_regular_file<FileTail>(ops, path, rules.follow_link, [&](int fd, const FileStatus& status) -> IoResult<FileTail> {
    if (rules.max_bytes == 0) return FileTail{{}, status.size};
    const std::uint64_t start = status.size > rules.max_bytes ? status.size - rules.max_bytes : 0;
    if (start > 0 && ::lseek(fd, static_cast<off_t>(start), SEEK_SET) < 0) return std::unexpected(IoError::from_errno(errno));
    // Past the size fstat gave, the file may grow: never more than the cap is read.
    auto bytes = read_to_end(ops, fd, rules.max_bytes - 1);
    if (!bytes) return std::unexpected(bytes.error());
    return FileTail{std::move(*bytes), start};
  });
}

IoResult<std::string> read_regular_file(const std::filesystem::path& path, const RegularFileRules& rules) {
  PosixFileOps ops;
  return read_regular_file(ops, path, rules);
}

IoResult<FileTail> read_regular_file_tail(const std::filesystem::path& path, const RegularFileRules& rules) {
  PosixFileOps ops;
  return read_regular_file_tail(ops, path, rules);
}

}  // namespace ovist_runtime::files
