// Resident memory from /proc.
#include "recorder/resource_meter/platform/process_memory.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

namespace ovist_recorder::platform {

std::optional<std::uint64_t> resident_bytes_of_status(std::string_view status) {
  constexpr std::string_view kKey = "VmRSS:";
  std::size_t at = 0;
  while (at < status.size()) {
    // find returns npos on a last line without a newline; min turns that into the end of the text.
    const auto end = std::min(status.find('\n', at), status.size());
    std::string_view line = status.substr(at, end - at);
    at = end + 1;
    if (!line.starts_with(kKey)) continue;
    line.remove_prefix(kKey.size());
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    std::uint64_t kib = 0;
    std::size_t digits = 0;
    for (; digits < line.size() && line[digits] >= '0' && line[digits] <= '9'; ++digits) {
      // Stricter than the digit step needs: it leaves room for any next digit and for the final
      // multiplication by 1024.
      if (kib > (UINT64_MAX / 1024 - 9) / 10) return std::nullopt;
      kib = kib * 10 + static_cast<std::uint64_t>(line[digits] - '0');
    }
    if (digits == 0 || line.substr(digits) != " kB") return std::nullopt;
    return kib * 1024;
  }
  return std::nullopt;
}

// The trial read makes open fail when the status file is missing or has no usable VmRSS line.
std::optional<ProcessMemory> ProcessMemory::open(pid_t pid, std::filesystem::path proc) {
  ProcessMemory reader(proc / std::to_string(pid) / "status");
  if (!reader.resident_bytes()) return std::nullopt;
  return reader;
}

// Opens the file anew on each call, so the value is current, and nullopt can still come back after
// a successful open.
std::optional<std::uint64_t> ProcessMemory::resident_bytes() const {
  // direct read: a file of the kernel (/proc/<pid>/status)
  std::ifstream in(status_);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return resident_bytes_of_status(text.str());
}

}  // namespace ovist_recorder::platform
