// The running program list: processes with their window and audio marks.
#include "capture/platform/audio_programs.h"

#include <unordered_set>

#include "capture/platform/audio_sessions.h"
#include "capture/platform/processes.h"
#include "capture/platform/windows.h"

namespace ovist_capture::platform {

std::vector<RunningProgram> list_audio_programs() {
  // Both pid sets are built before the walk so that each process is marked by a lookup. A pid that
  // appears in a set but not in the process list adds nothing.
  std::unordered_set<std::uint32_t> with_window;
  for (const auto& window : list_windows()) with_window.insert(window.process_id);
  std::unordered_set<std::uint32_t> playing;
  for (auto pid : audio_session_pids([](SessionState s) { return s == SessionState::Active; })) playing.insert(pid);
  auto self = own_pid();
  std::vector<RunningProgram> programs;
  for (auto& entry : process_list()) {
    if (entry.pid == 0 || entry.pid == self) continue;
    RunningProgram program{std::move(entry.exe), std::nullopt, entry.pid, with_window.contains(entry.pid),
                           playing.contains(entry.pid)};
    // The image path is looked up only for programs with a mark; the rest keep no path, which
    // spares a lookup for every background process.
    if (program.has_window || program.playing_audio) program.path = process_image_path(entry.pid);
    programs.push_back(std::move(program));
  }
  return programs;
}

}  // namespace ovist_capture::platform
