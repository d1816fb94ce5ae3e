// Display names of programs from their version texts: trademark signs removed, generic engine
// and runtime names skipped, else the file name without its last extension. Pure; any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "recorder/installed/probe.h"

namespace ovist_recorder::installed {

// The product name and file description of a Windows executable; nothing for other files.
ExeVersionInfo exe_version_info(const std::filesystem::path& exe);
std::string exe_display_name(const ExeVersionInfo& info, const std::filesystem::path& exe);
// Without ©, ® and ™.
std::string strip_marks(std::string_view text);

}  // namespace ovist_recorder::installed
