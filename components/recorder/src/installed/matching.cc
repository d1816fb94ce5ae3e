#include "recorder/installed/matching.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <deque>

#include "protocol/settings/validation.h"
#include "recorder/installed/icons.h"
#include "recorder/installed/text.h"

namespace ovist_recorder::installed::matching {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::uint32_t, 12> kNonGameApps = {228980,  243730,  243750,  250820,  431960,  1070560,
                                                        1161040, 1391110, 1493710, 1628350, 1826330, 2180100};
constexpr std::array<std::string_view, 9> kNonGamePhrases = {
    "redistributable", "steamworks",  "steam linux runtime", "steamvr",      "dedicated server",
    "wallpaper engine", "soundtrack", "workshop tools",      "unreal engine"};
constexpr std::array<std::string_view, 26> kHelperTexts = {
    "unins",    "uninst",    "setup",    "install",         "redist",     "crash",     "report",
    "easyanticheat", "eac_", "battleye", "beservice",       "updater",    "launcherpatcher",
    "prereq",   "dxsetup",   "dotnet",   "vc_redist",       "vcredist",   "webhelper", "cefprocess",
    "helper",   "unitycrashhandler", "touchup", "cleanup", "registry",  "console"};
constexpr std::array<std::string_view, 13> kSkippedFolders = {
    "redist",        "_redist",       "directx",     "support",       "vcredist",
    "battleye",      "installer",     "__installer", "commonredist",  "_commonredist",
    "easyanticheat", "prerequisites", "redistributables"};

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool is_elf_program(const fs::path& path, const struct stat& st, const std::string& lowered) {
  if (!S_ISREG(st.st_mode) || !(st.st_mode & 0111) || lowered.find(".so") != std::string::npos) return false;
  // direct read: the first four bytes of a program
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return false;
  unsigned char magic[4] = {};
  const ssize_t got = ::pread(fd, magic, 4, 0);
  ::close(fd);
  return got == 4 && magic[0] == 0x7F && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F';
}

const ovist_events::pack::KnownGame* find_exe_name(const ovist_events::pack::GameCatalog& catalog,
                                                   const std::string& name) {
  if (const auto* g = catalog.find_by_exe({.exe = name, .window_class = {}, .window_title = {}})) return g;
  if (!text::iends_with_ascii(name, ".exe")) return catalog.find_by_exe({.exe = name + ".exe", .window_class = {}, .window_title = {}});
  return nullptr;
}

bool contains_either(const std::string& a, const std::string& b) {
  return a.find(b) != std::string::npos || b.find(a) != std::string::npos;
}

}  // namespace

std::string_view id_prefix(Launcher launcher) {
  switch (launcher) {
    case Launcher::steam: return "steam";
    case Launcher::epic: return "epic";
    case Launcher::riot: return "riot";
    case Launcher::gog: return "gog";
    case Launcher::ubisoft: return "ubisoft";
    case Launcher::battle_net: return "battlenet";
    case Launcher::ea: return "ea";
    case Launcher::added: return "added";
    case Launcher::fullscreen: return "exe";
  }
  return "exe";
}

bool is_non_game(const LauncherEntry& e) {
  if (e.launcher == Launcher::steam && e.steam_app &&
      std::find(kNonGameApps.begin(), kNonGameApps.end(), *e.steam_app) != kNonGameApps.end())
    return true;
  const std::string name = text::lower(e.name);
  for (auto phrase : kNonGamePhrases)
    if (name.find(phrase) != std::string::npos) return true;
  const auto words = text::alnum_words(name);
  if (!words.empty() && words.front() == "proton") return true;
  for (const auto& w : words)
    if (w == "redist" || w == "sdk") return true;
  for (std::string_view end : {" server", " tools", " editor"})
    if (name.ends_with(end)) return true;
  return false;
}

bool is_helper_exe(std::string_view file_name) {
  const std::string name = text::lower(file_name);
  for (auto t : kHelperTexts)
    if (name.find(t) != std::string::npos) return true;
  return false;
}

FolderWalk walk_folder(const ovist_events::pack::GameCatalog& catalog, const fs::path& install_dir,
                       std::size_t room) {
  room = std::min(room, kMaxWalkEntries);
  std::vector<ExeCandidate> found;
  std::deque<std::pair<fs::path, unsigned>> queue{{fs::path(), 0}};
  std::size_t examined = 0;
  auto walked = [&] {
    FolderWalk out = walk_of(catalog, std::move(found));
    out.examined = examined;
    return out;
  };
  while (!queue.empty()) {
    auto [folder, depth] = std::move(queue.front());
    queue.pop_front();
    std::error_code ec;
    fs::directory_iterator it(folder.empty() ? install_dir : install_dir / folder, ec), end;
    if (ec) continue;
    std::vector<fs::path> folders;
    for (; it != end; it.increment(ec)) {
      if (ec) break;
      const fs::path& path = it->path();
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0) continue;
      if (examined >= room) return walked();
      ++examined;
      if (S_ISLNK(st.st_mode)) continue;
      const fs::path name = path.filename();
      const std::string lowered = text::lower(text::path_text(name));
      if (S_ISDIR(st.st_mode)) {
        if (depth < kMaxWalkDepth &&
            std::find(kSkippedFolders.begin(), kSkippedFolders.end(), lowered) == kSkippedFolders.end())
          folders.push_back(folder / name);
        continue;
      }
      const bool exe = lowered.size() >= 4 && lowered.ends_with(".exe");
      if (exe || is_elf_program(path, st, lowered)) {
        found.push_back(ExeCandidate{folder / name, depth, static_cast<std::uint64_t>(st.st_size)});
        if (found.size() >= kMaxExeCandidates) return walked();
      }
    }
    std::sort(folders.begin(), folders.end());
    for (auto& f : folders) queue.emplace_back(std::move(f), depth + 1);
  }
  return walked();
}

FolderWalk walk_of(const ovist_events::pack::GameCatalog& catalog, std::vector<ExeCandidate> candidates) {
  FolderWalk out;
  for (const auto& c : candidates) {
    const std::string name = text::path_text(c.path.filename());
    out.games.push_back(c.path.has_filename() ? find_exe_name(catalog, name) : nullptr);
    out.helpers.push_back(is_helper_exe(name));
    out.stem_keys.push_back(compact_key(text::path_text(c.path.stem())));
  }
  out.candidates = std::move(candidates);
  return out;
}

std::optional<CatalogMatch> match_exe(const ovist_events::pack::GameCatalog& catalog, const fs::path& path) {
  if (!path.has_filename()) return std::nullopt;
  if (const auto* g = find_exe_name(catalog, text::path_text(path.filename()))) return CatalogMatch{g, path};
  return std::nullopt;
}

namespace {

// The catalog match over a walk whose candidates lie under `dir`.
std::optional<CatalogMatch> match_walk(const ovist_events::pack::GameCatalog& catalog, const LauncherEntry& entry,
                                       const FolderWalk& walk, const fs::path& dir) {
  if (entry.steam_app)
    if (const auto* game = catalog.find_by_steam_app(*entry.steam_app)) {
      for (std::size_t i = 0; i < walk.candidates.size(); ++i)
        if (walk.games[i] && walk.games[i]->id == game->id) return CatalogMatch{game, dir / walk.candidates[i].path};
      return CatalogMatch{game, std::nullopt};
    }
  if (entry.exe)
    if (auto m = match_exe(catalog, *entry.exe)) return m;
  for (std::size_t i = 0; i < walk.candidates.size(); ++i)
    if (walk.games[i]) return CatalogMatch{walk.games[i], dir / walk.candidates[i].path};
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> pick_walk(const LauncherEntry& entry, const FolderWalk& walk, const fs::path& dir) {
  const std::string name_key = compact_key(entry.name);
  const fs::path named = entry.install_dir.has_filename() ? entry.install_dir : entry.install_dir.parent_path();
  const std::string folder_key = compact_key(text::path_text(named.filename()));
  std::optional<std::size_t> fit;
  std::optional<unsigned> shallowest;
  for (std::size_t i = 0; i < walk.candidates.size(); ++i) {
    if (walk.helpers[i]) continue;
    const auto& c = walk.candidates[i];
    shallowest = shallowest ? std::min(*shallowest, c.depth) : c.depth;
    const std::string& stem = walk.stem_keys[i];
    const bool fits = stem.size() >= 3 && ((!name_key.empty() && contains_either(name_key, stem)) ||
                                           (!folder_key.empty() && contains_either(folder_key, stem)));
    if (fits && (!fit || c.depth < walk.candidates[*fit].depth)) fit = i;
  }
  if (fit) return dir / walk.candidates[*fit].path;
  if (!shallowest) return std::nullopt;
  std::optional<std::size_t> largest;
  for (std::size_t i = 0; i < walk.candidates.size(); ++i) {
    const auto& c = walk.candidates[i];
    if (!walk.helpers[i] && c.depth == *shallowest && (!largest || c.size >= walk.candidates[*largest].size)) largest = i;
  }
  return dir / walk.candidates[*largest].path;
}

std::string compact_key(std::string_view t) {
  std::string out;
  for (char c : t)
    if (is_ascii_alnum(c)) out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  return out;
}

std::string local_game_id(Launcher launcher, std::string_view t) {
  std::string slug;
  for (std::size_t i = 0; i < t.size();) {
    const unsigned char c = static_cast<unsigned char>(t[i]);
    if (c < 0x80 && is_ascii_alnum(static_cast<char>(c))) {
      slug.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c));
      ++i;
      continue;
    }
    if (!slug.empty() && slug.back() != '-') slug.push_back('-');
    // One character, however many bytes it takes.
    ++i;
    while (i < t.size() && (static_cast<unsigned char>(t[i]) & 0xC0) == 0x80) ++i;
  }
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  if (slug.size() > 60) slug.resize(60);
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  return std::string(id_prefix(launcher)) + "-" + slug;
}

std::string path_key(std::string_view path) {
  // This machine's paths name files of a file system that tells letter case apart: two of them
  // are one file only when they lead to it, which the file itself says (its device and inode).
  if (!ovist_protocol::settings::is_absolute_windows_path(path)) return std::string(path);
  std::string s(path);
  std::replace(s.begin(), s.end(), '/', '\\');
  return text::lower(s);
}

char path_key_separator(std::string_view key) {
  return ovist_protocol::settings::is_absolute_windows_path(key) ? '\\' : '/';
}

std::optional<ovist_protocol::games::Resolved> resolve(const LauncherEntry& entry,
                                                       const ovist_events::pack::GameCatalog& catalog,
                                                       const ProgramProbe& probe, const fs::path& icons_dir,
                                                       ScanBudget* budget) {
  if (is_non_game(entry)) return std::nullopt;
  std::error_code ec;
  if (!fs::is_directory(entry.install_dir, ec)) return std::nullopt;
  std::shared_ptr<const FolderWalk> walk;
  if (!budget) {
    walk = std::make_shared<const FolderWalk>(walk_folder(catalog, entry.install_dir));
  } else if (const auto id = file_id(entry.install_dir)) {
    walk = budget->walked(*id, [&] {
      auto made = walk_folder(catalog, entry.install_dir, budget->walk_room());
      budget->spent_walking(made.examined);
      return made;
    });
  } else {
    walk = std::make_shared<const FolderWalk>();
  }
  const auto match = match_walk(catalog, entry, *walk, entry.install_dir);
  ovist_protocol::games::Resolved out;
  auto& g = out.game;
  if (match) {
    g.game = ovist_protocol::GameId(match->game->id);
    g.catalogued = true;
    g.events = match->game->pack != nullptr;
    g.name = match->game->name;
  } else {
    g.game = ovist_protocol::GameId(local_game_id(entry.launcher, entry.key));
    g.name = entry.name;
  }
  g.launcher = entry.launcher;
  g.install_path = text::path_text(entry.install_dir);
  std::optional<fs::path> exe;
  if (match && match->exe)
    exe = match->exe;
  else if (entry.exe && fs::is_regular_file(*entry.exe, ec))
    exe = entry.exe;
  else
    exe = pick_walk(entry, *walk, entry.install_dir);
  if (exe) g.exe = text::path_text(*exe);
  if (auto icon = icons::cache_exe_icon(g.game.value, entry.icon, exe, probe, icons_dir, budget)) {
    g.icon = icon->icon;
    out.icon_file = text::path_text(icon->file);
  }
  return out;
}

}  // namespace ovist_recorder::installed::matching
