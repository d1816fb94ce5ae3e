// The launcher sources other than Steam: Riot's metadata and install list, Epic's manifests with
// Legendary's and Heroic's lists, and the registry launchers (GOG with Heroic's GOG list,
// Ubisoft, and the uninstall keys of EA and Blizzard). Windows paths are mapped into the Wine
// prefix. Files are only read; never fails outward. Each runs on its own scan thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "recorder/installed/matching.h"
#include "recorder/installed/sources/registry.h"

namespace ovist_recorder::installed {

namespace riot {
// `folder` is the Riot data folder ("Riot Games" under ProgramData).
std::vector<LauncherEntry> scan(const std::filesystem::path& folder,
                                const std::optional<std::filesystem::path>& prefix);
}  // namespace riot

namespace epic {
// `manifests` is Epic's manifest folder.
std::vector<LauncherEntry> scan(const std::filesystem::path& manifests,
                                const std::optional<std::filesystem::path>& prefix);
// Legendary's installed.json under $XDG_CONFIG_HOME/legendary/ and Heroic's copy of it.
std::vector<LauncherEntry> scan_legendary(const std::filesystem::path& config_home);
}  // namespace epic

// GOG, Heroic's GOG games, Ubisoft, then EA and Blizzard, in that order.
std::vector<LauncherEntry> registry_games(const registry::Registry& reg,
                                          const std::optional<std::filesystem::path>& prefix,
                                          const std::filesystem::path& config_home);

namespace gog {
std::vector<LauncherEntry> scan_heroic(const std::filesystem::path& config_home);
}  // namespace gog

// The displayed executable of an uninstall key's DisplayIcon: quotes and an icon index removed;
// none unless it ends in ".exe".
std::optional<std::string> display_icon_exe(std::string_view display_icon);

// $XDG_CONFIG_HOME, else ~/.config.
std::filesystem::path config_home();

}  // namespace ovist_recorder::installed
