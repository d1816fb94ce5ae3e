// The I/O error of the recorder's file operations: a kind that callers branch on and the text
// shown to people, the operating system's wording with its error number.
#pragma once

#include <expected>
#include <string>

namespace ovist_runtime::files {

struct IoError {
  enum class Kind { not_found, already_exists, invalid_data, other };
  Kind kind = Kind::other;
  std::string message;

  // "No such file or directory (os error 2)", with the kind that errno names.
  static IoError from_errno(int err);
  static IoError invalid_data(std::string message);

  bool operator==(const IoError&) const = default;
};

template <class T>
using IoResult = std::expected<T, IoError>;

}  // namespace ovist_runtime::files
