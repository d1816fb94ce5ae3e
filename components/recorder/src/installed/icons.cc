#include "recorder/installed/icons.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "runtime/files/file_ops.h"
#include "runtime/files/safe_write.h"
#include "runtime/log.h"

namespace ovist_recorder::installed::icons {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kTarget = "ovist_recorder::installed::icons";
constexpr std::uintmax_t kMaxImage = 32 << 20;

std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}
std::uint32_t be16(std::span<const std::uint8_t> b, std::size_t at) { return (std::uint32_t{b[at]} << 8) | b[at + 1]; }

std::optional<std::vector<std::uint8_t>> read_all(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uintmax_t>(st.st_size) > kMaxImage)
    return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::uint8_t> out(static_cast<std::size_t>(st.st_size));
  in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
  if (in.gcount() != static_cast<std::streamsize>(out.size())) return std::nullopt;
  return out;
}

std::optional<struct timespec> mtime(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st.st_mtim;
}

bool earlier(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

std::uint32_t smaller_edge(const ImageSize& s) { return std::min(s.width, s.height); }

}  // namespace

std::optional<ImageSize> image_size(std::span<const std::uint8_t> b) {
  static constexpr std::uint8_t kPng[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  if (b.size() >= 8 && std::equal(kPng, kPng + 8, b.begin())) {
    if (b.size() < 24 || b[12] != 'I' || b[13] != 'H' || b[14] != 'D' || b[15] != 'R') return std::nullopt;
    return ImageSize{be32(b, 16), be32(b, 20)};
  }
  if (b.size() >= 6 && b[0] == 0xFF && b[1] == 0xD8) {
    std::size_t p = 2;
    for (;;) {
      if (b[p] != 0xFF) return std::nullopt;
      const std::uint8_t marker = b[p + 1];
      if (marker == 0xFF) {
        p += 1;
      } else if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
        if (b.size() - p < 9) return std::nullopt;
        return ImageSize{be16(b, p + 7), be16(b, p + 5)};
      } else {
        p += 2 + be16(b, p + 2);
      }
      if (p > b.size() || b.size() - p < 4) return std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<std::vector<std::uint8_t>> exe_icon_png(const fs::path& exe, const fs::path& png,
                                                      const ProgramProbe& probe) {
  std::error_code ec;
  if (!fs::is_regular_file(exe, ec)) return std::nullopt;
  if (auto cached = mtime(png)) {
    auto exe_time = mtime(exe);
    if (!exe_time || !earlier(*cached, *exe_time)) return read_all(png);
  }
  auto bytes = probe.exe_icon_png(exe);
  if (!bytes) {
    OVIST_LOG_DEBUG(kTarget, "no exe icon", {"exe", exe.string()}, {"err", bytes.error().message()});
    return std::nullopt;
  }
  static ovist_runtime::files::PosixFileOps ops;
  auto folder = ovist_runtime::files::create_directories(ops, png.parent_path(), 0755);
  if (!folder) {
    OVIST_LOG_WARN(kTarget, "cannot cache an exe icon", {"file", png.string()}, {"err", folder.error().message});
    return std::nullopt;
  }
  const std::string_view data(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (auto written = ovist_runtime::files::replace_file(ops, png, data, 0644); !written) {
    OVIST_LOG_WARN(kTarget, "cannot cache an exe icon", {"file", png.string()}, {"err", written.error().message});
    return std::nullopt;
  }
  return std::move(*bytes);
}

std::optional<CachedIcon> cache_exe_icon(std::string_view game_id, const std::optional<fs::path>& launcher_image,
                                         const std::optional<fs::path>& exe, const ProgramProbe& probe,
                                         const fs::path& icons_dir) {
  using ovist_protocol::games::IconSource;
  std::optional<CachedIcon> launcher;
  if (launcher_image) {
    if (auto bytes = read_all(*launcher_image))
      if (auto size = image_size(*bytes)) launcher = CachedIcon{{IconSource::steam_library, smaller_edge(*size)}, *launcher_image};
    if (launcher && launcher->icon.size >= kEnoughPixels) return launcher;
  }
  // The id names a file in the icons folder: an id that could leave it caches nothing.
  const bool file_name_safe = !game_id.empty() && game_id != "." && game_id != ".." &&
                              game_id.find('/') == std::string_view::npos && game_id.find('\0') == std::string_view::npos;
  if (exe && file_name_safe) {
    const fs::path png = icons_dir / fmt::format("{}.png", game_id);
    if (auto bytes = exe_icon_png(*exe, png, probe))
      if (auto size = image_size(*bytes)) {
        CachedIcon from_exe{{IconSource::exe, smaller_edge(*size)}, png};
        if (launcher && launcher->icon.size >= from_exe.icon.size) return launcher;
        return from_exe;
      }
  }
  return launcher;
}

}  // namespace ovist_recorder::installed::icons
