// Building I/O errors from errno values.
#include "runtime/files/io_error.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace ovist_runtime::files {

// Only ENOENT and EEXIST get a kind of their own. EACCES, for one, becomes Kind::other and is told
// apart by the number kept as the third field.
IoError IoError::from_errno(int err) {
  Kind kind = Kind::other;
  if (err == ENOENT) kind = Kind::not_found;
  if (err == EEXIST) kind = Kind::already_exists;
  return IoError{kind, fmt::format("{} (os error {})", std::strerror(err), err), err};
}

// This and the builders below pass no errno, so that field keeps its default.
IoError IoError::invalid_data(std::string message) {
  return IoError{Kind::invalid_data, std::move(message)};
}

IoError IoError::not_regular_file(const std::filesystem::path& path) {
  return IoError{Kind::other, fmt::format("{} is not a regular file", path.string())};
}

IoError IoError::not_regular_kind(mode_t mode) {
  // The fallback stands unless a test below replaces it. A mode holds one file type, so at most
  // one test matches and their order is free: a FIFO's mode gives "a FIFO, not a regular file".
  const char* kind = "something else";
  if (S_ISFIFO(mode)) kind = "a FIFO";
  if (S_ISCHR(mode)) kind = "a character device";
  if (S_ISBLK(mode)) kind = "a block device";
  if (S_ISSOCK(mode)) kind = "a socket";
  if (S_ISLNK(mode)) kind = "a symbolic link";
  if (S_ISDIR(mode)) kind = "a folder";
  return IoError{Kind::other, fmt::format("{}, not a regular file", kind)};
}

IoError IoError::owned_by_other(const std::filesystem::path& path) {
  return IoError{Kind::other, fmt::format("{} is owned by another user", path.string())};
}

// Measures nothing: `limit` only goes into the text, in plain bytes, so 1 MiB reads as 1048576.
IoError IoError::too_large(const std::filesystem::path& path, std::size_t limit) {
  return IoError{Kind::other, fmt::format("{} is larger than {} bytes", path.string(), limit)};
}

// Of Kind::other, like the ownership and size errors above, so only the message tells them apart.
IoError IoError::folder_owned_by_other(const std::filesystem::path& folder) {
  return IoError{Kind::other, fmt::format("the data directory {} is owned by another user", folder.string())};
}

IoError IoError::folder_open_to_others(const std::filesystem::path& folder) {
  return IoError{Kind::other, fmt::format("the data directory {} can be written by other users; make it private "
                                          "with chmod 700",
                                          folder.string())};
}

}  // namespace ovist_runtime::files
