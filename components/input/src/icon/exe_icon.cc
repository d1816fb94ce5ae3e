// The resource route over the PE reader, and the shell route over the desktop entries.
#include "input/icon/exe_icon.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>
#include <string>

#include "input/icon/icon_image.h"
#include "input/pe/pe_file.h"
#include "runtime/files/read_file.h"
#include "runtime/log.h"

namespace ovist_input::icon {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kTarget = "ovist_input::win32::icon";
// An entry file over 1 MiB is skipped, not cut short.
constexpr std::uintmax_t kMaxDesktopFile = 1 << 20;
constexpr std::uintmax_t kMaxIconFile = 16 << 20;
// Counts each directory entry examined, across all data directories together, whether or not it
// ends in .desktop.
constexpr std::size_t kMaxDesktopFiles = 20000;
// What the desktop files of one pass may take to read, all together.
constexpr std::uintmax_t kMaxDesktopBytes = 64 << 20;
// Icon files kept for the programs that name them again.
constexpr std::uintmax_t kMaxHeldIconBytes = 64 << 20;

// The whole of a regular file (no link, no device) of at most `limit` bytes.
std::optional<std::string> read_small(const fs::path& path, std::uintmax_t limit) {
  // The reader's error is dropped, so callers see a missing, oversized or unreadable file alike as
  // none.
  auto bytes = ovist_runtime::files::read_regular_file(path, {.max_bytes = static_cast<std::size_t>(limit)});
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// Only the eight signature bytes are compared; the rest of the image is not validated.
bool is_png(std::string_view bytes) { return bytes.size() >= 8 && bytes.substr(0, 8) == "\x89PNG\r\n\x1a\n"; }

// The order is a precedence: the user's directory comes first, then the system ones as listed, and
// both load() and theme_icon() search in that order.
std::vector<fs::path> data_dirs() {
  std::vector<fs::path> out;
  const char* home = std::getenv("HOME");
  const char* data_home = std::getenv("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is ignored, and the default under HOME is used instead.
  if (data_home && *data_home == '/')
    out.emplace_back(data_home);
  else if (home && *home)
    out.push_back(fs::path(home) / ".local/share");
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  std::string list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
  std::size_t start = 0;
  // Empty and relative parts are dropped: "/a::b" yields only "/a". The <= lets a list ending in a
  // colon run one last round with an empty part, which is also dropped.
  while (start <= list.size()) {
    const auto colon = list.find(':', start);
    const std::string part = list.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (!part.empty() && part.front() == '/') out.emplace_back(part);
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return out;
}

// The words of an Exec value, with double quotes and backslash escapes undone. It is never run.
std::vector<std::string> exec_words(std::string_view exec) {
  std::vector<std::string> words;
  std::string word;
  // `any` marks that a word has begun, which an empty `word` can't show: a pair of quotes with
  // nothing inside still gives an empty word, while a run of blanks gives none. With it, "/opt/My
  // App/run" in quotes followed by %U gives two words.
  bool quoted = false, any = false;
  for (std::size_t i = 0; i < exec.size(); ++i) {
    const char c = exec[i];
    if (quoted) {
      // Escapes are undone only inside quotes; outside them a backslash is an ordinary character,
      // as is one that ends the text.
      if (c == '\\' && i + 1 < exec.size()) {
        word.push_back(exec[++i]);
      } else if (c == '"') {
        quoted = false;
      } else {
        word.push_back(c);
      }
    } else if (c == '"') {
      quoted = any = true;
    } else if (c == ' ' || c == '\t') {
      if (any) words.push_back(std::move(word));
      // A moved-from string has an unspecified value, so it is cleared before the next word is
      // built.
      word.clear();
      any = false;
    } else {
      word.push_back(c);
      any = true;
    }
  }
  // The last word has no blank after it. A word whose closing quote is missing is kept too.
  if (any) words.push_back(std::move(word));
  return words;
}

struct DesktopEntry {
  std::string exec;
  std::string icon;
};

// Reads Exec and Icon from the main group only, so the Exec lines of other groups, such as desktop
// actions, don't count. The first non-empty value of each key wins, and localized keys such as
// Icon[de] don't match.
DesktopEntry parse_desktop(std::string_view text) {
  DesktopEntry out;
  bool in_main = false;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with('[')) {
      in_main = line == "[Desktop Entry]";
      continue;
    }
    if (!in_main) continue;
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = line.substr(0, eq);
    while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
    std::string_view value = line.substr(eq + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    if (key == "Exec" && out.exec.empty()) out.exec = value;
    if (key == "Icon" && out.icon.empty()) out.icon = value;
  }
  return out;
}

std::optional<std::string> theme_icon(const std::vector<fs::path>& dirs, const std::string& name) {
  // The name becomes one component of a path, so a slash in it is refused rather than followed to
  // another directory.
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return std::nullopt;
  static constexpr std::array<const char*, 10> kSizes = {"1024x1024", "512x512", "256x256", "128x128", "96x96",
                                                         "64x64",     "48x48",   "32x32",   "24x24",   "16x16"};
  std::vector<fs::path> roots;
  if (const char* home = std::getenv("HOME"); home && *home) roots.push_back(fs::path(home) / ".icons");
  for (const auto& d : dirs) roots.push_back(d / "icons");
  // Size is the outer loop, so a larger icon in a later root beats a smaller one in an earlier
  // root: 256x256 under /usr/share is taken before 48x48 under ~/.icons. Roots decide only between
  // equal sizes.
  for (const char* size : kSizes)
    for (const auto& root : roots) {
      auto bytes = read_small(root / "hicolor" / size / "apps" / (name + ".png"), kMaxIconFile);
      // A file that is not a PNG doesn't end the search; the next root or size is tried.
      if (bytes && is_png(*bytes)) return bytes;
    }
  return std::nullopt;
}

std::expected<std::vector<std::uint8_t>, IconError> no_icon(const fs::path& path) {
  return std::unexpected(IconError{IconError::NoIcon{path.string()}});
}

}  // namespace

void ShellIcons::load() {
  // Set before any work, so a pass that finds nothing or stops at a limit is not repeated.
  loaded_ = true;
  dirs_ = data_dirs();
  std::size_t examined = 0;
  std::uintmax_t read = 0;
  for (const auto& dir : dirs_) {
    std::error_code ec;
    fs::directory_iterator it(dir / "applications", ec), end;
    std::vector<fs::path> files;
    // A directory that can't be opened sets `ec` and contributes no files; the remaining
    // directories are still read.
    for (; !ec && it != end && examined < kMaxDesktopFiles; it.increment(ec), ++examined)
      if (it->path().extension() == ".desktop") files.push_back(it->path());
    // Directory iteration has no specified order; sorting makes the entry that counts as first the
    // same on every run.
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
      if (read >= kMaxDesktopBytes) return;
      // The limit shrinks to what is left of the total, so an entry file larger than the remainder
      // is skipped.
      auto text = read_small(file, std::min<std::uintmax_t>(kMaxDesktopFile, kMaxDesktopBytes - read));
      if (!text) continue;
      read += text->size();
      auto entry = parse_desktop(*text);
      auto words = exec_words(entry.exec);
      if (words.empty()) continue;
      const std::string& first = words.front();
      // The index the icon will have if this entry is new. It is used up only when the insertion
      // succeeds, which keeps both maps' indices in step with icons_.
      const std::size_t at = icons_.size();
      // A bare command is keyed by its name, anything with a slash by its normalized path:
      // "/usr/bin/../bin/x" becomes "/usr/bin/x". This works on the text alone, so symbolic links
      // are not resolved.
      const bool named = first.find('/') == std::string::npos
                             ? by_name_.try_emplace(first, at).second
                             : by_path_.try_emplace(fs::path(first).lexically_normal().native(), at).second;
      // Only the first entry that names a program counts.
      if (named) icons_.push_back(std::move(entry.icon));
    }
  }
}

std::expected<std::vector<std::uint8_t>, IconError> ShellIcons::icon_png(const fs::path& program) {
  if (!loaded_) load();
  std::optional<std::size_t> at;
  // A program can match by file name and by full path. The lower index wins, meaning the entry
  // that was loaded first.
  if (auto it = by_name_.find(program.filename().string()); it != by_name_.end()) at = it->second;
  if (auto it = by_path_.find(program.lexically_normal().native()); it != by_path_.end())
    at = at ? std::min(*at, it->second) : it->second;
  if (!at) return no_icon(program);
  const std::string& icon = icons_[*at];
  // The cache is keyed by the entry's Icon text, so programs that share an icon share one copy. A
  // null pointer records an icon that could not be found.
  auto known = found_.find(icon);
  if (known == found_.end()) {
    std::optional<std::string> bytes;
    if (!icon.empty() && icon.front() == '/') {
      bytes = read_small(icon, kMaxIconFile);
      if (bytes && !is_png(*bytes)) bytes.reset();
    } else {
      bytes = theme_icon(dirs_, icon);
    }
    std::shared_ptr<const std::string> held;
    if (bytes) held = std::make_shared<const std::string>(std::move(*bytes));
    // Icons named by many entries are read once; past the budget each is read again.
    if (held_bytes_ + (held ? held->size() : 0) > kMaxHeldIconBytes) {
      if (!held) return no_icon(program);
      return std::vector<std::uint8_t>(held->begin(), held->end());
    }
    // A failed lookup costs nothing of the budget but is still remembered below.
    held_bytes_ += held ? held->size() : 0;
    known = found_.emplace(icon, std::move(held)).first;
  }
  if (!known->second) return no_icon(program);
  return std::vector<std::uint8_t>(known->second->begin(), known->second->end());
}

std::expected<std::vector<std::uint8_t>, IconError> read_exe_icon_png(const fs::path& path) {
  // This ShellIcons lasts for one call, so its desktop entries are read again next time; the
  // overload below lets a caller keep one across many programs.
  ShellIcons shell;
  return read_exe_icon_png(path, shell);
}

std::expected<std::vector<std::uint8_t>, IconError> read_exe_icon_png(const fs::path& path, ShellIcons& shell) {
  // ELF programs have no PE resources, so they go straight to the desktop entries.
  if (pe::is_elf(path)) return shell.icon_png(path);
  auto resources = pe::read_resources(path);
  if (!resources) return std::unexpected(IconError{IconError::ReadFailed{path.string(), resources.error()}});
  auto group_name = resources->first_name(pe::kRtGroupIcon);
  // An executable without an icon group is reported as having no icon; the desktop entries are not
  // consulted.
  if (!group_name) return no_icon(path);
  // Goes from the group to its best entry, then to the image with that entry's id. Damage on the
  // way is returned as malformed, which the code below takes as the cue for the shell route.
  auto resource_route = [&]() -> std::expected<std::vector<std::uint8_t>, IconError> {
    const auto group = resources->find(pe::kRtGroupIcon, *group_name);
    if (!group || group->empty()) return std::unexpected(IconError::malformed("icon group unreadable"));
    auto entries = parse_icon_group(*group);
    if (!entries) return std::unexpected(std::move(entries.error()));
    if (entries->empty()) return std::unexpected(IconError::malformed("empty icon group"));
    const auto chosen = choose_icon_entry(*entries);
    const auto image = resources->find(pe::kRtIcon, pe::ResourceName(chosen.id));
    if (!image || image->empty()) return std::unexpected(IconError::malformed("icon image missing"));
    return icon_image_to_png(*image);
  };
  auto png = resource_route();
  // Only malformed icons fall through; a success or another kind of error, such as failed PNG
  // encoding, is returned as it is.
  if (png || !png.error().is_malformed()) return png;
  OVIST_LOG_DEBUG(kTarget, "using the shell's icon", {"path", path.string()},
                  {"why", std::get<IconError::Malformed>(png.error().kind).reason});
  return shell.icon_png(path);
}

}  // namespace ovist_input::icon
