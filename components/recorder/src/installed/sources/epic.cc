// Epic's manifests (one JSON item a file), and Legendary's list of installed games.
#include <algorithm>
#include <cstdlib>

#include "json_fields.h"
#include "protocol/games/launcher_files.h"
#include "recorder/installed/sources/launchers.h"
#include "recorder/installed/sources/read_text.h"
#include "recorder/installed/sources/wine.h"
#include "recorder/installed/text.h"
#include "runtime/log.h"

namespace ovist_recorder::installed {
namespace {

namespace fs = std::filesystem;
namespace json = sources::json;
constexpr std::string_view kEpicTarget = "ovist_recorder::installed::epic";

}  // namespace

// A relative XDG_CONFIG_HOME is ignored, as the XDG base directory rules ask. With HOME unset or
// empty the result is /.config.
fs::path config_home() {
  if (const char* c = std::getenv("XDG_CONFIG_HOME"); c && *c == '/') return c;
  const char* home = std::getenv("HOME");
  return fs::path(home && *home ? home : "/") / ".config";
}

namespace epic {

// Reads the manifests in sorted order, so the result does not depend on the order the file system
// lists them in. A folder that cannot be opened gives an empty list, and one bad manifest costs
// only its own entry.
std::vector<LauncherEntry> scan(const fs::path& manifests, const std::optional<fs::path>& prefix) {
  std::vector<LauncherEntry> out;
  auto entries = sources::sorted_entries(manifests);
  if (!entries) return out;
  for (const auto& file : *entries) {
    const std::string ext = file.extension().string();
    if (ext.size() != 5 || !text::iequals_ascii(ext, ".item")) continue;
    auto t = sources::read_utf8(file);
    if (!t) continue;
    auto item = ovist_protocol::games::epic::read_item(*t);
    if (!item) {
      OVIST_LOG_INFO(kEpicTarget, "unreadable Epic manifest", {"file", file.string()}, {"err", item.error().display()});
      continue;
    }
    const auto& main_game = item->main_game_app_name;
    // An item that names another app as its main game is an add-on: app B with main game A is
    // skipped. A missing or empty main game name, or one equal to the app's own, lets the item
    // through.
    if (main_game && !main_game->empty() && *main_game != item->app_name) continue;
    const auto& categories = item->app_categories;
    // Categories filter only when the manifest has them; a list that is present but lacks "games"
    // drops the item.
    if (categories && std::find(categories->begin(), categories->end(), "games") == categories->end()) continue;
    if (item->is_incomplete_install) continue;
    const std::string location = text::trim(item->install_location);
    if (location.empty()) continue;
    LauncherEntry e;
    e.key = item->app_name;
    e.name = text::trim(item->display_name);
    e.install_dir = wine::map_path(prefix, location);
    const std::string launch = text::trim(item->launch_executable);
    // The two parts are joined as Windows text before mapping, so map_path sees one whole path,
    // such as C:\Games\Foo\bin\foo.exe from C:\Games\Foo and bin\foo.exe.
    if (!launch.empty()) e.exe = wine::map_path(prefix, location + "\\" + launch);
    e.launcher = Launcher::epic;
    out.push_back(std::move(e));
  }
  return out;
}

// Reads Legendary's own list and then the one Heroic keeps for it. A game found in both gives two
// entries, as nothing is merged here. The paths are already native ones and are used without the
// prefix mapping.
std::vector<LauncherEntry> scan_legendary(const fs::path& config) {
  std::vector<LauncherEntry> out;
  for (const fs::path& list :
       {config / "legendary" / "installed.json", config / "heroic" / "legendaryConfig" / "legendary" / "installed.json"}) {
    auto t = sources::read_utf8(list);
    if (!t) continue;
    auto doc = sources::parse_json(*t);
    const auto* games = doc ? doc->get<json::Object>() : nullptr;
    if (!games) {
      // Two cases end here: text that did not parse, which has an error to show, and valid JSON
      // that is not an object, which needs a message of its own.
      OVIST_LOG_INFO(kEpicTarget, "unreadable Legendary game list", {"file", list.string()},
                     {"err", doc ? std::string("invalid type: expected a map") : doc.error().display()});
      continue;
    }
    for (const auto& [key, game] : *games) {
      if (sources::true_member(game, "is_dlc")) continue;
      auto name = sources::text_member(game, "app_name");
      auto path = sources::text_member(game, "install_path");
      if (!name || !path || text::trim(*path).empty()) continue;
      LauncherEntry e;
      e.key = *name;
      // The title is optional; without it the app name stands in.
      e.name = text::trim(sources::text_member(game, "title").value_or(*name));
      e.install_dir = text::trim(*path);
      // The executable is written relative to the install folder. A missing or blank one leaves
      // the entry without an executable, but the game is still listed.
      if (auto exe = sources::text_member(game, "executable"); exe && !text::trim(*exe).empty())
        e.exe = e.install_dir / text::trim(*exe);
      e.launcher = Launcher::epic;
      out.push_back(std::move(e));
    }
  }
  return out;
}

}  // namespace epic
}  // namespace ovist_recorder::installed
