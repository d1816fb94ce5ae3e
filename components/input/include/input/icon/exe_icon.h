// A program's icon as PNG bytes. A Windows executable's first icon group gives its largest
// image; when that group cannot be read or decoded, the debug line "using the shell's icon"
// (target ovist_input::win32::icon) is logged and the shell route answers. The shell route, and
// the whole answer for a native (ELF) program, is the desktop entry of the XDG `applications`
// folders whose Exec names the program: its Icon as an absolute PNG, or <Icon>.png in the hicolor
// theme, largest size first. Blocks on the file system; callers use the blocking pool.
// ShellIcons reads the desktop entries once for many programs: a scan of many native programs
// reads each desktop file and each icon file once, within budgets of bytes read and held.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "input/icon/icon_error.h"

namespace ovist_input::icon {

// The desktop entries of the XDG `applications` folders, read at the first lookup: the first
// entry naming each program, and the icon files found for them. One thread at a time.
class ShellIcons {
 public:
  std::expected<std::vector<std::uint8_t>, IconError> icon_png(const std::filesystem::path& program);

 private:
  void load();
  bool loaded_ = false;
  std::vector<std::filesystem::path> dirs_;
  // The first entry whose Exec names a program by its file name, or by its path.
  std::map<std::string, std::size_t, std::less<>> by_name_, by_path_;
  std::vector<std::string> icons_;  // each entry's Icon, in the order of the entries
  std::map<std::string, std::shared_ptr<const std::string>, std::less<>> found_;  // by Icon; none: no PNG
  std::uintmax_t held_bytes_ = 0;
};

std::expected<std::vector<std::uint8_t>, IconError> read_exe_icon_png(const std::filesystem::path& path);
std::expected<std::vector<std::uint8_t>, IconError> read_exe_icon_png(const std::filesystem::path& path,
                                                                      ShellIcons& shell);

}  // namespace ovist_input::icon
