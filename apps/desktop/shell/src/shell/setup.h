// The setup hook: carry-over from earlier builds, the splash, the recorder start, the main
// window, the tray, and how the main window first shows. Main thread; false aborts start-up.
#pragma once

#include <filesystem>

#include "shell/shell.h"

namespace ovist_desktop {

bool setup(Shell& shell, const std::filesystem::path& local_data);

// The threads that bring the recorder up: the splash's status lines around the supervisor's
// start and wait.
void start_recorder_thread(Shell& shell);

}  // namespace ovist_desktop
