// Two launcher files the installed-games scanners read, never write: one install item of the
// Epic Games launcher's manifests folder, and the Riot client's `RiotClientInstalls.json`. Each
// holds only the members the scanners use; every other member is skipped.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/json.h"

namespace ovist_protocol::games {

namespace epic {

struct RawItem {
  std::string display_name;
  std::string install_location;
  std::string launch_executable;  // absent reads as empty; null is refused
  std::string app_name;
  std::optional<std::string> main_game_app_name;
  std::optional<std::vector<std::string>> app_categories;
  bool is_incomplete_install = false;

  static constexpr std::string_view kJsonName = "RawItem";
  static constexpr auto fields() {
    using S = RawItem;
    return json::fields(json::field("DisplayName", &S::display_name), json::field("InstallLocation", &S::install_location),
                        json::field("LaunchExecutable", &S::launch_executable).defaulted(),
                        json::field("AppName", &S::app_name), json::field("MainGameAppName", &S::main_game_app_name),
                        json::field("AppCategories", &S::app_categories),
                        json::field("bIsIncompleteInstall", &S::is_incomplete_install).defaulted());
  }
  bool operator==(const RawItem&) const = default;
};

json::Result<RawItem> read_item(std::string_view text);

}  // namespace epic

namespace riot {

// The install list: each member name of `associated_client` is a Riot game's install folder.
struct Game {
  std::map<std::string, std::string> associated_client;

  static constexpr std::string_view kJsonName = "Game";
  static constexpr auto fields() { return json::fields(json::field("associated_client", &Game::associated_client).defaulted()); }
  bool operator==(const Game&) const = default;
};

json::Result<Game> read_installs(std::string_view text);

}  // namespace riot
}  // namespace ovist_protocol::games
