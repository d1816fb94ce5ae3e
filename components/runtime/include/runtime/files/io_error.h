// The I/O error of the recorder's file operations: a kind that callers branch on and the text
// shown to people, the operating system's wording with its error number.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

namespace ovist_runtime::files {

struct IoError {
  enum class Kind { not_found, already_exists, invalid_data, other };
  Kind kind = Kind::other;
  std::string message;
  // The errno of an error of the operating system (from_errno); 0 for a refusal of ours.
  int os_error = 0;

  // "No such file or directory (os error 2)", with the kind that errno names.
  static IoError from_errno(int err);
  static IoError invalid_data(std::string message);
  // "{path} is not a regular file": a link, a folder, a FIFO, a device.
  static IoError not_regular_file(const std::filesystem::path& path);
  // "a FIFO, not a regular file" (a character device, a block device, a socket), from the
  // st_mode of what was opened; without a path, as the system's errors are.
  static IoError not_regular_kind(mode_t mode);
  // "{path} is owned by another user".
  static IoError owned_by_other(const std::filesystem::path& path);
  // "{path} is larger than {n} bytes".
  static IoError too_large(const std::filesystem::path& path, std::size_t limit);
  // A data directory that another user could plant files in.
  static IoError folder_owned_by_other(const std::filesystem::path& folder);
  static IoError folder_open_to_others(const std::filesystem::path& folder);

  bool operator==(const IoError&) const = default;
};

template <class T>
using IoResult = std::expected<T, IoError>;

}  // namespace ovist_runtime::files
