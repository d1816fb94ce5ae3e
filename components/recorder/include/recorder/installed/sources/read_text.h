// Reading a launcher's file as UTF-8 text, through the runtime's reader of regular files: regular
// files only (a link is followed, a FIFO or a device is refused at once), up to a size limit.
// Launcher files are only read.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ovist_recorder::installed::sources {

inline constexpr std::uintmax_t kMaxLauncherFile = std::uintmax_t{64} << 20;

// Why a launcher's file was not read.
struct ReadFault {
  enum class Kind { missing, not_a_file, too_large, unreadable, not_utf8 };
  Kind kind = Kind::missing;
  std::uintmax_t limit = 0;  // too_large: the limit it passed
  std::string reason = {};   // unreadable: the system's text of the error
  // "no such file", "not a regular file", "larger than {limit} bytes", the system's text of the
  // error, or "not UTF-8".
  std::string text() const;
};

// The bytes of the file, or why they were not read.
std::expected<std::string, ReadFault> read_file_or_fault(const std::filesystem::path& path,
                                                          std::uintmax_t limit = kMaxLauncherFile);
// The same, and a fault unless the bytes are valid UTF-8.
std::expected<std::string, ReadFault> read_utf8_or_fault(const std::filesystem::path& path,
                                                          std::uintmax_t limit = kMaxLauncherFile);
// The bytes of the file; none when missing, not a regular file or too large.
std::optional<std::string> read_file(const std::filesystem::path& path, std::uintmax_t limit = kMaxLauncherFile);
// The same, and none unless the bytes are valid UTF-8.
std::optional<std::string> read_utf8(const std::filesystem::path& path, std::uintmax_t limit = kMaxLauncherFile);
// The folder's entries sorted by path; none when it cannot be listed.
std::optional<std::vector<std::filesystem::path>> sorted_entries(const std::filesystem::path& folder);

}  // namespace ovist_recorder::installed::sources
