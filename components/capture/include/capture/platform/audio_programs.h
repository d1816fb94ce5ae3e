// The running programs offered for an application audio track: every process with its executable
// name and two marks, whether it owns a listed window and whether it plays audio right now. The
// recorder's audio program list turns these into protocol records. One blocking call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ovist_capture::platform {

struct RunningProgram {
  std::string exe;
  std::optional<std::string> path;  // only for a marked process whose path could be read
  std::uint32_t pid = 0;
  bool has_window = false;
  bool playing_audio = false;
  bool operator==(const RunningProgram&) const = default;
};

// In process list order, without process 0 and the calling process. Never fails: whatever cannot
// be read counts as absent.
std::vector<RunningProgram> list_audio_programs();

}  // namespace ovist_capture::platform
