// The registry launchers: GOG (and Heroic's GOG list), Ubisoft, and EA and Blizzard from the
// uninstall keys.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>

#include "json_fields.h"
#include "recorder/installed/scan_budget.h"
#include "recorder/installed/sources/launchers.h"
#include "recorder/installed/sources/read_text.h"
#include "recorder/installed/sources/wine.h"
#include "recorder/installed/text.h"
#include "runtime/log.h"

namespace ovist_recorder::installed {
namespace {

namespace fs = std::filesystem;
namespace json = sources::json;
using registry::Root;

// Holds copies of the texts, since the list is gone through twice: by key for Ubisoft's names and
// by publisher for EA and Blizzard.
struct UninstallEntry {
  std::string key;
  std::optional<std::string> display_name, publisher, install_location, display_icon;
};

bool blank(const std::optional<std::string>& v) { return !v || text::trim(*v).empty(); }

// Strips each end on its own, so a quote left without its partner goes too, as happens when an
// icon index follows the closing quote.
std::string strip_dquotes(std::string s) {
  while (!s.empty() && s.back() == '"') s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && s[i] == '"') ++i;
  return s.substr(i);
}

bool is_i32(std::string_view t) {
  if (t.starts_with('+') || t.starts_with('-')) t.remove_prefix(1);
  // Ten digits at most keep the sum far inside 64 bits, so the range test at the end sees the true
  // number. A lone sign is refused as empty.
  if (t.empty() || t.size() > 10) return false;
  std::int64_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  return v <= 2147483648LL;
}

// The last component of a folder's text, split at either separator.
std::string last_component(std::string_view folder) {
  const auto cut = folder.find_last_of("\\/");
  std::string last(cut == std::string_view::npos ? folder : folder.substr(cut + 1));
  // A bare drive such as C: is not a usable game name. A text that ends in a separator gives an
  // empty name as well.
  if (last.size() == 2 && last[1] == ':') return {};
  return last;
}

}  // namespace

// Takes the program path out of an uninstall key's icon text. "C:\Games\x.exe",0 loses its first
// quote, then the index after the last comma, then the quote left at the end, which leaves
// C:\Games\x.exe. In C:\A, B\x.exe the part after the comma is no number, so the path stays whole.
// Anything that does not end in .exe, such as an .ico file, gives nothing.
std::optional<std::string> display_icon_exe(std::string_view icon) {
  std::string t = strip_dquotes(text::trim(icon));
  if (t.empty()) return std::nullopt;
  if (const auto comma = t.rfind(','); comma != std::string::npos) {
    if (is_i32(text::trim(std::string_view(t).substr(comma + 1))))
      t = strip_dquotes(text::trim(std::string_view(t).substr(0, comma)));
  }
  if (!text::lower(t).ends_with(".exe")) return std::nullopt;
  return t;
}

namespace gog {
namespace {

// What a game's info file tells: its name, and its primary play task's path within its folder.
struct GameInfo {
  std::optional<std::string> name;
  std::optional<std::string> exe;
};

// A file that cannot be read or parsed gives empty fields, and the caller then keeps its own
// fallbacks.
GameInfo read_info(const fs::path& file) {
  GameInfo out;
  auto info_text = sources::read_utf8(file);
  if (!info_text) return out;
  auto info = sources::parse_json(*info_text);
  if (!info) return out;
  if (auto name = sources::text_member(*info, "name"); name && !text::trim(*name).empty()) out.name = text::trim(*name);
  if (const auto* tasks = sources::member(*info, "playTasks"); tasks && tasks->get<json::Array>())
    for (const auto& task : *tasks->get<json::Array>())
      if (sources::true_member(task, "isPrimary")) {
        if (auto exe = sources::text_member(task, "path"); exe && !exe->empty()) {
          std::string rel = *exe;
          // The file uses Windows separators, but the path is joined to a native folder:
          // bin\x64\g.exe becomes bin/x64/g.exe.
          std::replace(rel.begin(), rel.end(), '\\', '/');
          out.exe = std::move(rel);
        }
        // The first task marked primary settles it, even when it has no usable path.
        break;
      }
  return out;
}

}  // namespace

// Lists Heroic's GOG games. The install folder's last component serves as the name until the
// game's info file gives a better one, and the executable comes only from that file.
std::vector<LauncherEntry> scan_heroic(const fs::path& config) {
  std::vector<LauncherEntry> out;
  // Each info file is read once, however many entries name it.
  std::map<FileId, GameInfo> infos;
  const fs::path list = config / "heroic" / "gog_store" / "installed.json";
  auto t = sources::read_utf8(list);
  if (!t) return out;
  auto doc = sources::parse_json(*t);
  const auto* installed = doc ? sources::member(*doc, "installed") : nullptr;
  const auto* games = installed ? installed->get<json::Array>() : nullptr;
  if (!games) {
    OVIST_LOG_INFO("ovist_recorder::installed::gog", "unreadable Heroic GOG game list", {"file", list.string()},
                   {"err", doc ? std::string("missing field `installed`") : doc.error().display()});
    return out;
  }
  for (const auto& game : *games) {
    if (sources::true_member(game, "is_dlc")) continue;
    auto app = sources::text_member(game, "appName");
    auto path = sources::text_member(game, "install_path");
    if (!app || !path || text::trim(*path).empty()) continue;
    LauncherEntry e;
    e.key = *app;
    e.install_dir = text::trim(*path);
    e.name = last_component(text::trim(*path));
    // The game's own info file names it and its primary play task.
    if (app->find('/') == std::string::npos) {
      // An app name with a slash never gets here, because the joined path would no longer name a
      // file directly in the install folder.
      const fs::path info_file = e.install_dir / ("goggame-" + *app + ".info");
      // No id means that the info file cannot be found, so the entry keeps the folder's name and
      // has no executable.
      if (const auto id = file_id(info_file)) {
        auto known = infos.find(*id);
        if (known == infos.end()) known = infos.emplace(*id, read_info(info_file)).first;
        if (known->second.name) e.name = *known->second.name;
        if (known->second.exe) e.exe = e.install_dir / *known->second.exe;
      }
    }
    e.launcher = Launcher::gog;
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace gog

// Collects the uninstall keys first, because the Ubisoft, EA and Blizzard steps all draw on them.
// Entries come out as GOG, Heroic's GOG list, Ubisoft, then EA and Blizzard in uninstall key
// order. The plain and WOW6432Node paths are both read, and nothing here removes a game found
// twice.
std::vector<LauncherEntry> registry_games(const registry::Registry& reg, const std::optional<fs::path>& prefix,
                                          const fs::path& config) {
  std::vector<UninstallEntry> uninstall;
  for (auto [root, path] : {std::pair{Root::local_machine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
                            std::pair{Root::local_machine,
                                      "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
                            std::pair{Root::current_user, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"}})
    for (auto& [name, values] : reg.read_key_values(root, path))
      uninstall.push_back({name, values.get("DisplayName"), values.get("Publisher"), values.get("InstallLocation"),
                           values.get("DisplayIcon")});

  // The first uninstall key of each name in ASCII lower case, for the Ubisoft installs' names;
  // ordered, since the file chooses the names.
  std::map<std::string, const UninstallEntry*, std::less<>> uninstall_by_key;
  // The map points into the vector, so the vector must not grow from here on. try_emplace keeps
  // the first entry when two keys have the same name.
  for (const auto& u : uninstall) uninstall_by_key.try_emplace(text::lower_ascii(u.key), &u);

  std::vector<LauncherEntry> out;
  for (const char* path : {"SOFTWARE\\WOW6432Node\\GOG.com\\Games", "SOFTWARE\\GOG.com\\Games"})
    for (auto& [name, values] : reg.read_key_values(Root::local_machine, path)) {
      // A filled dependsOn marks something that belongs to another product, such as an add-on, so
      // it gets no entry.
      if (!blank(values.get("dependsOn"))) continue;
      auto game_path = values.get("path");
      auto game_name = values.get("gameName");
      if (blank(game_path) || blank(game_name)) continue;
      LauncherEntry e;
      // The subkey's own name stands in when there is no gameID value.
      e.key = values.get("gameID").value_or(name);
      e.name = text::trim(*game_name);
      e.install_dir = wine::map_path(prefix, text::trim(*game_path));
      // The exe value is mapped as a full path of its own and is not joined to the install folder.
      if (auto exe = values.get("exe"); !blank(exe)) e.exe = wine::map_path(prefix, text::trim(*exe));
      e.launcher = Launcher::gog;
      out.push_back(std::move(e));
    }
  auto heroic = gog::scan_heroic(config);
  out.insert(out.end(), heroic.begin(), heroic.end());

  for (const char* path : {"SOFTWARE\\WOW6432Node\\Ubisoft\\Launcher\\Installs", "SOFTWARE\\Ubisoft\\Launcher\\Installs"})
    for (auto& [id, values] : reg.read_key_values(Root::local_machine, path)) {
      auto dir = values.get("InstallDir");
      if (blank(dir)) continue;
      const std::string folder(text::strip_trailing_separators(text::trim(*dir)));
      std::string name;
      // The install id leads to the uninstall key that holds the display name: id 42 looks up
      // "uplay install 42", in lower case like the map's keys.
      const auto it = uninstall_by_key.find(text::lower_ascii("Uplay Install " + id));
      if (it != uninstall_by_key.end() && !blank(it->second->display_name))
        name = text::trim(*it->second->display_name);
      else
        name = last_component(folder);
      // A folder that is only a drive, with no display name to use, leaves nothing to call the
      // game.
      if (name.empty()) continue;
      LauncherEntry e;
      e.key = id;
      e.name = std::move(name);
      e.install_dir = wine::map_path(prefix, folder);
      e.launcher = Launcher::ubisoft;
      out.push_back(std::move(e));
    }

  for (const auto& u : uninstall) {
    if (blank(u.publisher) || blank(u.display_name)) continue;
    const std::string publisher = text::trim(*u.publisher);
    const std::string display = text::trim(*u.display_name);
    Launcher launcher;
    // Publishers are compared exactly, and a key from any other one is skipped.
    if (publisher == "Electronic Arts" || publisher == "Electronic Arts Inc.") {
      const std::string lowered = text::lower(display);
      // The launchers register uninstall keys under the same publisher as their games, so they are
      // left out by name here and in the Blizzard branch.
      if (lowered == "ea app" || lowered == "origin" || lowered.starts_with("ea app ")) continue;
      launcher = Launcher::ea;
    } else if (publisher == "Blizzard Entertainment") {
      if (text::iequals_ascii(display, "battle.net")) continue;
      launcher = Launcher::battle_net;
    } else {
      continue;
    }
    if (blank(u.install_location)) continue;
    LauncherEntry e;
    e.key = u.key;
    e.name = display;
    e.install_dir = wine::map_path(prefix, text::strip_trailing_separators(text::trim(*u.install_location)));
    // An icon that does not name an .exe leaves the executable unset, and the game is still
    // listed.
    if (u.display_icon)
      if (auto exe = display_icon_exe(*u.display_icon)) e.exe = wine::map_path(prefix, *exe);
    e.launcher = launcher;
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace ovist_recorder::installed
