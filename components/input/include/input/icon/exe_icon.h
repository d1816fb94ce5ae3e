// A program's icon as PNG bytes. A Windows executable's first icon group gives its largest
// image; when that group cannot be read or decoded, the debug line "using the shell's icon"
// (target ovist_input::win32::icon) is logged and the shell route answers. The shell route, and
// the whole answer for a native (ELF) program, is the desktop entry of the XDG `applications`
// folders whose Exec names the program: its Icon as an absolute PNG, or <Icon>.png in the hicolor
// theme, largest size first. Blocks on the file system; callers use the blocking pool.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <vector>

#include "input/icon/icon_error.h"

namespace ovist_input::icon {

std::expected<std::vector<std::uint8_t>, IconError> read_exe_icon_png(const std::filesystem::path& path);

// The shell route alone.
std::expected<std::vector<std::uint8_t>, IconError> shell_icon_png(const std::filesystem::path& path);

}  // namespace ovist_input::icon
