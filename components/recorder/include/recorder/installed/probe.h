// What the recorder asks about programs on this PC: the executable of a process, a program's icon
// as PNG and its version texts. One shared implementation over /proc and the input component's
// PE reader; tests stand in their own. Every operation blocks on the file system: call it on the
// blocking pool or a scan thread. Any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "input/icon/exe_icon.h"
#include "input/icon/icon_error.h"

namespace ovist_recorder::installed {

struct ExeVersionInfo {
  std::optional<std::string> product_name;
  std::optional<std::string> file_description;
  bool operator==(const ExeVersionInfo&) const = default;
};

class ProgramProbe {
 public:
  virtual ~ProgramProbe() = default;
  // The process's executable when its file name equals `exe_name` (ASCII case ignored).
  virtual std::optional<std::filesystem::path> process_exe(std::uint32_t pid, std::string_view exe_name) const = 0;
  virtual std::expected<std::vector<std::uint8_t>, ovist_input::icon::IconError> exe_icon_png(
      const std::filesystem::path& exe) const = 0;
  // The same within a scan, the desktop entries read once for all its programs.
  virtual std::expected<std::vector<std::uint8_t>, ovist_input::icon::IconError> scan_icon_png(
      const std::filesystem::path& exe, ovist_input::icon::ShellIcons&) const {
    return exe_icon_png(exe);
  }
  virtual ExeVersionInfo exe_version_info(const std::filesystem::path& exe) const = 0;
};

// The probe of this system: /proc/<pid>/exe, or for a Wine process the first word of its
// command line mapped into the Wine prefix; icons and version texts from the input component.
std::shared_ptr<const ProgramProbe> system_probe();

}  // namespace ovist_recorder::installed
