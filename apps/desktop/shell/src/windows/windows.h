// The main window and the operations that bring it forward: building it hidden from the
// configuration, revealing it (which dismisses the splash once), and building the flyout and the
// overlay once per run.
#pragma once

#include <expected>
#include <string>

#include "shell/shell.h"

namespace ovist_desktop::windows {

// Main thread.
std::expected<void, std::string> build_main_window(Shell& shell);
void focus_main_window(Shell& shell);
// Any thread.
void build_secondary_windows(Shell& shell);
void reveal_main_window(Shell& shell);

}  // namespace ovist_desktop::windows
