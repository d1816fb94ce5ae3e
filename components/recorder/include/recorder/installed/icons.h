// The icon of an installed game: a launcher's own image when it is large enough, else the
// executable's icon, cached once as installed-icons/<id>.png and read again only when the
// executable is newer; whichever is larger wins, the launcher's on a tie. Within a scan (a
// budget given) each image and each executable is looked at once, whatever entries name it, and
// icons are written within the scan's budget. Blocks on the file system: scan threads and the
// blocking pool only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "protocol/games/installed_game.h"
#include "recorder/installed/probe.h"
#include "recorder/installed/scan_budget.h"

namespace ovist_recorder::installed::icons {

struct CachedIcon {
  ovist_protocol::games::InstalledIcon icon;
  std::filesystem::path file;  // the file to serve
};

struct ImageSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const ImageSize&) const = default;
};

// A launcher image this large is taken without looking at the executable.
inline constexpr std::uint32_t kEnoughPixels = 64;

// From a PNG's IHDR or a JPEG's first frame header; nothing else is read.
std::optional<ImageSize> image_size(std::span<const std::uint8_t> bytes);

// The executable's icon as PNG, from `png` when that is not older than the executable, else
// extracted through the probe, checked (a whole PNG of at most 1024 pixels a side and 8 MiB),
// and written to `png` (a temporary file renamed into place) unless `png` holds the same bytes;
// `png` is then dated no earlier than the executable.
std::optional<std::vector<std::uint8_t>> exe_icon_png(const std::filesystem::path& exe,
                                                      const std::filesystem::path& png, const ProgramProbe& probe);

std::optional<CachedIcon> cache_exe_icon(std::string_view game_id,
                                         const std::optional<std::filesystem::path>& launcher_image,
                                         const std::optional<std::filesystem::path>& exe, const ProgramProbe& probe,
                                         const std::filesystem::path& icons_dir, ScanBudget* budget = nullptr);

}  // namespace ovist_recorder::installed::icons
