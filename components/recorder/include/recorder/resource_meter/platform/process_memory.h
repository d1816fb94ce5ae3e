// The memory one process uses, on Linux its resident set (VmRSS of /proc/<pid>/status).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace ovist_recorder::platform {

// VmRSS of a status text in bytes; nothing when the line is missing or unreadable.
std::optional<std::uint64_t> resident_bytes_of_status(std::string_view status);

// Reads one process only. One thread at a time.
class ProcessMemory {
 public:
  // Nothing when the process's status cannot be read.
  static std::optional<ProcessMemory> open(pid_t pid, std::filesystem::path proc = "/proc");
  // The resident bytes now; nothing when this reading failed.
  std::optional<std::uint64_t> resident_bytes() const;

 private:
  explicit ProcessMemory(std::filesystem::path status) : status_(std::move(status)) {}
  std::filesystem::path status_;
};

}  // namespace ovist_recorder::platform
