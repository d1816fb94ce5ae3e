// The process list of /proc: executable names, image paths and parent links, and the parent-chain
// walk that the audio router matches programs with. Plain blocking calls that keep no state; the
// /proc folder is a parameter so tests read a fixture folder. What cannot be read counts as absent.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace ovist_capture::platform {

inline const std::filesystem::path kProcRoot = "/proc";

struct ProcessEntry {
  std::string exe;  // executable file name (a Wine program's Windows name), at most 260 characters
  std::uint32_t pid = 0;
  std::uint32_t parent_pid = 0;
  std::uint64_t start_time = 0;  // clock ticks after boot (stat field 22); tells a reused pid apart
  bool operator==(const ProcessEntry&) const = default;
};

// Every process of `proc_root`, in ascending identifier order. Processes whose stat cannot be read
// (gone meanwhile) are left out; an unreadable folder gives an empty list.
std::vector<ProcessEntry> process_list(const std::filesystem::path& proc_root = kProcRoot);

// The full image path of a process (the target of its exe link, without a " (deleted)" mark);
// for a Wine or Proton loader, the Windows program of its command line. None when unreadable.
std::optional<std::string> process_image_path(std::uint32_t pid,
                                              const std::filesystem::path& proc_root = kProcRoot);

// The last component of the image path (a Windows program's name after its last '\' or '/').
std::optional<std::string> process_exe_name(std::uint32_t pid, const std::filesystem::path& proc_root = kProcRoot);

// The identifier of the calling process.
std::uint32_t own_pid();

// Identifier → entry over a process list.
using ProcessMap = std::unordered_map<std::uint32_t, ProcessEntry>;
ProcessMap process_map(const std::vector<ProcessEntry>& processes);

// The listed ancestors of `pid`, nearest first. The walk stops at 0, at a parent that is not
// listed, at a parent already visited (a loop) or after 64 steps.
std::vector<std::uint32_t> ancestors(const ProcessMap& processes, std::uint32_t pid);

// The processes of `matched` that have no ancestor in `matched`, ascending.
std::vector<std::uint32_t> root_processes(const ProcessMap& processes, const std::set<std::uint32_t>& matched);

// Whether two executable names match: same length, equal ignoring ASCII case.
bool exe_names_match(std::string_view a, std::string_view b);

}  // namespace ovist_capture::platform
