// The system's program probe: /proc for processes (a Wine process by its command line), the
// input component for icons and version texts.
#include "recorder/installed/probe.h"

#include <unistd.h>

#include <array>

#include "input/icon/exe_icon.h"
#include "recorder/installed/names.h"
#include "recorder/installed/sources/read_text.h"
#include "recorder/installed/sources/wine.h"
#include "recorder/installed/text.h"

namespace ovist_recorder::installed {
namespace {

namespace fs = std::filesystem;

bool is_wine_loader(const std::string& name) {
  static constexpr std::array<std::string_view, 4> kLoaders = {"wine", "wine64", "wine-preloader", "wine64-preloader"};
  for (auto l : kLoaders)
    if (name == l) return true;
  return false;
}

class SystemProbe final : public ProgramProbe {
 public:
  std::optional<fs::path> process_exe(std::uint32_t pid, std::string_view exe_name) const override {
    const fs::path proc = fs::path("/proc") / std::to_string(pid);
    std::error_code ec;
    fs::path exe = fs::read_symlink(proc / "exe", ec);
    if (ec) return std::nullopt;
    if (is_wine_loader(exe.filename().string())) {
      auto cmdline = sources::read_file(proc / "cmdline", 1 << 20);
      if (!cmdline || cmdline->empty()) return std::nullopt;
      const std::string first = cmdline->substr(0, cmdline->find('\0'));
      exe = wine::map_path(wine::find_prefix(), first);
    }
    // A Windows path keeps its backslashes until mapped; compare the last component either way.
    const std::string shown = text::path_text(exe);
    const auto cut = shown.find_last_of("/\\");
    const std::string name = cut == std::string::npos ? shown : shown.substr(cut + 1);
    if (name.empty() || !text::iequals_ascii(name, exe_name)) return std::nullopt;
    return exe;
  }
  std::expected<std::vector<std::uint8_t>, ovist_input::icon::IconError> exe_icon_png(
      const fs::path& exe) const override {
    return ovist_input::icon::read_exe_icon_png(exe);
  }
  std::expected<std::vector<std::uint8_t>, ovist_input::icon::IconError> scan_icon_png(
      const fs::path& exe, ovist_input::icon::ShellIcons& shell) const override {
    return ovist_input::icon::read_exe_icon_png(exe, shell);
  }
  ExeVersionInfo exe_version_info(const fs::path& exe) const override { return installed::exe_version_info(exe); }
};

}  // namespace

std::shared_ptr<const ProgramProbe> system_probe() { return std::make_shared<SystemProbe>(); }

}  // namespace ovist_recorder::installed
