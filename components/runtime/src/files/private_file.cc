// Private files read through the file seam: folder check, no-follow open, fstat checks, fchmod,
// bounded read.
#include "runtime/files/private_file.h"

#include <unistd.h>

#include "runtime/files/read_file.h"

namespace ovist_runtime::files {
namespace {

std::filesystem::path folder_of(const std::filesystem::path& path) {
  auto parent = path.parent_path();
  return parent.empty() ? std::filesystem::path(".") : parent;
}

// A folder that is missing is no refusal: opening the file then fails with `not_found`.
IoResult<void> check_folder(FileOps& ops, const std::filesystem::path& folder) {
  auto status = ops.folder_status(folder);
  if (!status) {
    if (status.error().kind == IoError::Kind::not_found) return {};
    return std::unexpected(status.error());
  }
  if (status->owner != ::geteuid()) return std::unexpected(IoError::folder_owned_by_other(folder));
  if ((status->mode & 022) != 0) return std::unexpected(IoError::folder_open_to_others(folder));
  return {};
}

IoResult<std::string> read_open(FileOps& ops, int fd, const std::filesystem::path& path,
                                const PrivateFileRules& rules) {
  auto status = ops.status(fd);
  if (!status) return std::unexpected(status.error());
  if (status->type != FileStatus::Type::regular) return std::unexpected(IoError::not_regular_file(path));
  if (status->owner != ::geteuid()) return std::unexpected(IoError::owned_by_other(path));
  if (status->size > rules.max_bytes) return std::unexpected(IoError::too_large(path, rules.max_bytes));
  if ((status->mode & ~rules.allowed_mode) != 0) {
    if (auto tightened = ops.set_mode(fd, status->mode & rules.allowed_mode); !tightened)
      return std::unexpected(tightened.error());
  }
  // The size may have grown since fstat: read one byte past the cap to tell.
  auto bytes = read_to_end(ops, fd, rules.max_bytes);
  if (bytes && bytes->size() > rules.max_bytes) return std::unexpected(IoError::too_large(path, rules.max_bytes));
  return bytes;
}

}  // namespace

IoResult<std::string> read_private_file(FileOps& ops, const std::filesystem::path& path,
                                        const PrivateFileRules& rules) {
  if (auto folder = check_folder(ops, folder_of(path)); !folder) return std::unexpected(folder.error());
  auto fd = ops.open_read(path);
  if (!fd) return std::unexpected(fd.error());
  auto bytes = read_open(ops, *fd, path, rules);
  auto closed = ops.close(*fd);
  if (!bytes) return bytes;
  if (!closed) return std::unexpected(closed.error());
  return bytes;
}

}  // namespace ovist_runtime::files
