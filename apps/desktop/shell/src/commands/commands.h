// The shell's commands: the one table of names, the windows that may call each, how its
// arguments read, and whether it runs on the main thread or as a task of the runtime.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "framework/app.h"
#include "shell/shell.h"

namespace ovist_desktop::commands {

// The command handler of the framework: every call that is not a plug-in command.
void dispatch(Shell& shell, framework::Call call, framework::Reply reply);

// copy_file's work before the clipboard: the absolute path, or "couldn't resolve {}: {}" /
// "{} isn't a file".
std::expected<std::filesystem::path, std::string> file_to_copy(std::string_view path);

// copy_file's failures once the file is found: the clipboard couldn't be taken.
inline constexpr std::string_view kClipboardNoDisplay = "couldn't set the clipboard: no display is open";
inline constexpr std::string_view kClipboardRefused = "couldn't set the clipboard: the display didn't hand it to Halvane";

inline constexpr std::string_view kNoCloud = "this build has no Halvane Cloud configured";

}  // namespace ovist_desktop::commands
