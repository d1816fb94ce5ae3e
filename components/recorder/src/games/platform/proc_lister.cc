// The /proc process lister over the capture layer's process table.
#include "recorder/games/platform/proc_lister.h"

#include "capture/platform/processes.h"

namespace ovist_recorder::games::platform {

// Copies the capture layer's process table into ProcessEntry values, looking up each image path
// under the same root.
std::vector<ProcessEntry> ProcProcessLister::processes() {
  std::vector<ProcessEntry> out;
  for (auto& p : ovist_capture::platform::process_list(root_)) {
    ProcessEntry e;
    e.exe = std::move(p.exe);
    if (auto path = ovist_capture::platform::process_image_path(p.pid, root_)) e.path = std::filesystem::path(*path);
    e.pid = p.pid;
    // Zero is not passed on as a time, so the field keeps its default.
    if (p.start_time != 0) e.start_time = p.start_time;
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace ovist_recorder::games::platform
