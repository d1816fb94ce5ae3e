// Building I/O errors from errno values.
#include "runtime/files/io_error.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

namespace ovist_runtime::files {

IoError IoError::from_errno(int err) {
  Kind kind = Kind::other;
  if (err == ENOENT) kind = Kind::not_found;
  if (err == EEXIST) kind = Kind::already_exists;
  return IoError{kind, fmt::format("{} (os error {})", std::strerror(err), err)};
}

IoError IoError::invalid_data(std::string message) {
  return IoError{Kind::invalid_data, std::move(message)};
}

}  // namespace ovist_runtime::files
