#include "recorder/installed/icons.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "input/icon/png_check.h"
#include "runtime/files/file_ops.h"
#include "runtime/files/read_file.h"
#include "runtime/files/safe_write.h"
#include "runtime/log.h"

namespace ovist_recorder::installed::icons {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kTarget = "ovist_recorder::installed::icons";
constexpr std::uintmax_t kMaxImage = 32 << 20;
// What is read of an image to learn its size: a JPEG's frame header follows its metadata.
constexpr std::size_t kMaxImageHead = 256 << 10;

std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}
std::uint32_t be16(std::span<const std::uint8_t> b, std::size_t at) { return (std::uint32_t{b[at]} << 8) | b[at + 1]; }

std::optional<std::vector<std::uint8_t>> read_all(const fs::path& path) {
  auto bytes = ovist_runtime::files::read_regular_file(path, {.max_bytes = static_cast<std::size_t>(kMaxImage), .follow_link = true});
  if (!bytes) return std::nullopt;
  return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

// The first bytes of a regular file, up to `limit`.
std::optional<std::vector<std::uint8_t>> read_head(const fs::path& path, std::size_t limit) {
  // direct read: no more than `limit` bytes from its start, never waiting on a FIFO
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::vector<std::uint8_t> out(std::min<std::size_t>(limit, static_cast<std::size_t>(st.st_size)));
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

std::optional<ImageSize> size_of_file(const fs::path& path) {
  auto head = read_head(path, kMaxImageHead);
  return head ? image_size(*head) : std::nullopt;
}

std::optional<struct stat> stat_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

bool earlier(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

std::uint32_t smaller_edge(const ImageSize& s) { return std::min(s.width, s.height); }

// Whether the file holds exactly `bytes`.
bool holds(const fs::path& path, const struct stat& st, std::span<const std::uint8_t> bytes) {
  if (static_cast<std::uintmax_t>(st.st_size) != bytes.size()) return false;
  auto have = read_head(path, bytes.size());
  return have && std::equal(have->begin(), have->end(), bytes.begin(), bytes.end());
}

// The cached file counts as current from now on: not older than the executable, even one dated
// in the future.
void keep_current(const fs::path& png, const struct stat& exe) {
  auto now = stat_of(png);
  if (!now || !earlier(now->st_mtim, exe.st_mtim)) return;
  const struct timespec times[2] = {{0, UTIME_OMIT}, exe.st_mtim};
  (void)::utimensat(AT_FDCWD, png.c_str(), times, 0);
}

// The executable's icon in `png`: the cached file when it is current and readable, else
// extracted, checked, and written when it differs from what the file holds and the budget allows.
std::optional<MadeIcon> make_icon(const fs::path& exe, const fs::path& png, const ProgramProbe& probe,
                                  ScanBudget* budget) {
  const auto exe_stat = stat_of(exe);
  if (!exe_stat || !S_ISREG(exe_stat->st_mode)) return std::nullopt;
  const auto cached = stat_of(png);
  std::optional<MadeIcon> had;
  if (cached && S_ISREG(cached->st_mode))
    if (auto size = size_of_file(png)) had = MadeIcon{size->width, size->height, png};
  if (had && !earlier(cached->st_mtim, exe_stat->st_mtim)) return had;
  auto bytes = budget ? budget->with_shell([&](auto& shell) { return probe.scan_icon_png(exe, shell); })
                      : probe.exe_icon_png(exe);
  if (!bytes) {
    OVIST_LOG_DEBUG(kTarget, "no exe icon", {"exe", exe.string()}, {"err", bytes.error().message()});
    return std::nullopt;
  }
  if (bytes->size() > ovist_input::icon::kMaxIconPngBytes) {
    OVIST_LOG_DEBUG(kTarget, "no exe icon", {"exe", exe.string()},
                    {"err", ovist_input::icon::check_png(*bytes).error().message()});
    return std::nullopt;
  }
  // What the file already holds was checked before it was written.
  if (had && holds(png, *cached, *bytes)) {
    keep_current(png, *exe_stat);
    return had;
  }
  const std::uintmax_t replaced = cached && S_ISREG(cached->st_mode) ? static_cast<std::uintmax_t>(cached->st_size) : 0;
  if (budget && !budget->icon_write_fits(bytes->size(), replaced)) {
    (void)budget->take_icon_write(bytes->size(), replaced);  // logs the budget once
    return had;
  }
  const auto checked = ovist_input::icon::check_png(*bytes);
  if (!checked) {
    OVIST_LOG_DEBUG(kTarget, "no exe icon", {"exe", exe.string()}, {"err", checked.error().message()});
    return std::nullopt;
  }
  const MadeIcon made{checked->width, checked->height, png};
  if (budget && !budget->take_icon_write(bytes->size(), replaced)) return had;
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
  keep_current(png, *exe_stat);
  return made;
}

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
  if (!make_icon(exe, png, probe, nullptr)) return std::nullopt;
  return read_all(png);
}

std::optional<CachedIcon> cache_exe_icon(std::string_view game_id, const std::optional<fs::path>& launcher_image,
                                         const std::optional<fs::path>& exe, const ProgramProbe& probe,
                                         const fs::path& icons_dir, ScanBudget* budget) {
  using ovist_protocol::games::IconSource;
  std::optional<CachedIcon> launcher;
  if (launcher_image) {
    std::optional<ImageSize> size;
    if (!budget) {
      size = size_of_file(*launcher_image);
    } else if (const auto id = file_id(*launcher_image)) {
      const auto measured = budget->image(*id, [&]() -> std::optional<MadeIcon> {
        const auto s = size_of_file(*launcher_image);
        if (!s) return std::nullopt;
        return MadeIcon{s->width, s->height, *launcher_image};
      });
      if (measured) size = ImageSize{measured->width, measured->height};
    }
    if (size) launcher = CachedIcon{{IconSource::steam_library, smaller_edge(*size)}, *launcher_image};
    if (launcher && launcher->icon.size >= kEnoughPixels) return launcher;
  }
  // The id names a file in the icons folder: an id that could leave it caches nothing.
  const bool file_name_safe = !game_id.empty() && game_id != "." && game_id != ".." &&
                              game_id.find('/') == std::string_view::npos && game_id.find('\0') == std::string_view::npos;
  if (exe && file_name_safe) {
    const fs::path png = icons_dir / fmt::format("{}.png", game_id);
    std::optional<MadeIcon> made;
    if (!budget) {
      made = make_icon(*exe, png, probe, nullptr);
    } else if (const auto id = file_id(*exe)) {
      // Entries naming one executable share the icon the first of them made.
      made = budget->icon(*id, [&] { return make_icon(*exe, png, probe, budget); });
    }
    if (made) {
      CachedIcon from_exe{{IconSource::exe, smaller_edge(ImageSize{made->width, made->height})}, made->file};
      if (launcher && launcher->icon.size >= from_exe.icon.size) return launcher;
      return from_exe;
    }
  }
  return launcher;
}

}  // namespace ovist_recorder::installed::icons
