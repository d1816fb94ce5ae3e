// Epic's manifests (one JSON item a file), and Legendary's list of installed games.
#include <algorithm>
#include <cstdlib>
#include <expected>

#include <fmt/format.h>

#include "json_fields.h"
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

struct RawItem {
  std::string display_name, install_location, launch_executable, app_name;
  std::optional<std::string> main_game;
  std::optional<std::vector<std::string>> categories;
  bool incomplete = false;
};

std::expected<RawItem, std::string> read_item(std::string_view t) {
  auto doc = sources::parse_json(t);
  if (!doc) return std::unexpected(doc.error().display());
  if (!doc->get<json::Object>()) return std::unexpected("invalid type: expected struct RawItem");
  RawItem out;
  auto required = [&](const char* name, std::string& into) -> std::optional<std::string> {
    const auto* m = sources::member(*doc, name);
    if (!m) return fmt::format("missing field `{}`", name);
    if (!m->get<std::string>()) return fmt::format("invalid type for `{}`: expected a string", name);
    into = *m->get<std::string>();
    return std::nullopt;
  };
  for (auto [name, into] : {std::pair{"DisplayName", &out.display_name}, std::pair{"InstallLocation", &out.install_location},
                            std::pair{"AppName", &out.app_name}})
    if (auto e = required(name, *into)) return std::unexpected(*e);
  if (const auto* m = sources::member(*doc, "LaunchExecutable")) {
    if (!m->get<std::string>()) return std::unexpected("invalid type for `LaunchExecutable`: expected a string");
    out.launch_executable = *m->get<std::string>();
  }
  if (const auto* m = sources::member(*doc, "MainGameAppName"); m && !m->is_null()) {
    if (!m->get<std::string>()) return std::unexpected("invalid type for `MainGameAppName`: expected a string");
    out.main_game = *m->get<std::string>();
  }
  if (const auto* m = sources::member(*doc, "AppCategories"); m && !m->is_null()) {
    const auto* list = m->get<json::Array>();
    if (!list) return std::unexpected("invalid type for `AppCategories`: expected a sequence");
    out.categories.emplace();
    for (const auto& c : *list) {
      if (!c.get<std::string>()) return std::unexpected("invalid type in `AppCategories`: expected a string");
      out.categories->push_back(*c.get<std::string>());
    }
  }
  if (const auto* m = sources::member(*doc, "bIsIncompleteInstall")) {
    if (!m->get<bool>()) return std::unexpected("invalid type for `bIsIncompleteInstall`: expected a boolean");
    out.incomplete = *m->get<bool>();
  }
  return out;
}

}  // namespace

fs::path config_home() {
  if (const char* c = std::getenv("XDG_CONFIG_HOME"); c && *c == '/') return c;
  const char* home = std::getenv("HOME");
  return fs::path(home && *home ? home : "/") / ".config";
}

namespace epic {

std::vector<LauncherEntry> scan(const fs::path& manifests, const std::optional<fs::path>& prefix) {
  std::vector<LauncherEntry> out;
  auto entries = sources::sorted_entries(manifests);
  if (!entries) return out;
  for (const auto& file : *entries) {
    const std::string ext = file.extension().string();
    if (ext.size() != 5 || !text::iequals_ascii(ext, ".item")) continue;
    auto t = sources::read_utf8(file);
    if (!t) continue;
    auto item = read_item(*t);
    if (!item) {
      OVIST_LOG_INFO(kEpicTarget, "unreadable Epic manifest", {"file", file.string()}, {"err", item.error()});
      continue;
    }
    if (item->main_game && !item->main_game->empty() && *item->main_game != item->app_name) continue;
    if (item->categories &&
        std::find(item->categories->begin(), item->categories->end(), "games") == item->categories->end())
      continue;
    if (item->incomplete) continue;
    const std::string location = text::trim(item->install_location);
    if (location.empty()) continue;
    LauncherEntry e;
    e.key = item->app_name;
    e.name = text::trim(item->display_name);
    e.install_dir = wine::map_path(prefix, location);
    const std::string launch = text::trim(item->launch_executable);
    if (!launch.empty()) e.exe = wine::map_path(prefix, location + "\\" + launch);
    e.launcher = Launcher::epic;
    out.push_back(std::move(e));
  }
  return out;
}

std::vector<LauncherEntry> scan_legendary(const fs::path& config) {
  std::vector<LauncherEntry> out;
  for (const fs::path& list :
       {config / "legendary" / "installed.json", config / "heroic" / "legendaryConfig" / "legendary" / "installed.json"}) {
    auto t = sources::read_utf8(list);
    if (!t) continue;
    auto doc = sources::parse_json(*t);
    const auto* games = doc ? doc->get<json::Object>() : nullptr;
    if (!games) {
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
      e.name = text::trim(sources::text_member(game, "title").value_or(*name));
      e.install_dir = text::trim(*path);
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
