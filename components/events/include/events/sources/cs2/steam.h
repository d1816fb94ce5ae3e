// Finding CS2's configuration folder through Steam's own files, and the game-state integration
// file the recorder keeps there. Blocking file work.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "events/sources/cs2/keyvalues.h"
#include "events/sources/errors.h"

namespace ovist_events::sources::cs2 {

inline constexpr std::string_view kGsiFileName = "gamestate_integration_ovist.cfg";

// The Steam folders to look in, preferred first. The installed-games side may hand in its own;
// the default is the user's ~/.steam/steam, ~/.steam/root and ~/.local/share/Steam.
using SteamFolders = std::function<std::vector<std::filesystem::path>()>;
std::vector<std::filesystem::path> default_steam_folders();

struct LibraryFolder {
  std::string path;
  std::vector<std::string> apps;  // app ids
  bool operator==(const LibraryFolder&) const = default;
};

// One entry of the "libraryfolders" object: its "path" text and the keys of its "apps" object.
std::optional<LibraryFolder> library_folder(const vdf::VdfEntry& entry);
// The libraries of steamapps/libraryfolders.vdf under a Steam folder.
std::expected<std::vector<LibraryFolder>, Cs2Error> read_library_folders(const std::filesystem::path& steam);

// The game/csgo/cfg folder of CS2 in one of the Steam libraries.
std::expected<std::filesystem::path, Cs2Error> find_steam_root(const SteamFolders& folders = default_steam_folders);

enum class GsiOutcome { unchanged, created, replaced };

struct GsiConfig {
  std::filesystem::path path;
  std::string token;
  GsiOutcome outcome = GsiOutcome::unchanged;
};

// The file's text for a port and a token.
std::string gsi_config_text(std::uint16_t port, std::string_view token);

// Makes sure `dir` holds the integration file for `port`, reusing the token of an existing
// file; writes only when the content differs (a whole new file, renamed into place).
std::expected<GsiConfig, Cs2Error> install_gsi_config(const std::filesystem::path& dir, std::uint16_t port);

}  // namespace ovist_events::sources::cs2
