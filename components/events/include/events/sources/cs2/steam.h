// Finding CS2's configuration folder through Steam's own files, and the game-state integration
// file the recorder keeps there. Blocking file work.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "events/sources/cs2/keyvalues.h"
#include "events/sources/errors.h"

namespace ovist_events::sources::cs2 {

inline constexpr std::string_view kGsiFileName = "gamestate_integration_ovist.cfg";

// The Steam folders to look in, preferred first. The installed-games side may hand in its own;
// the default is the user's ~/.steam/steam, ~/.steam/root and ~/.local/share/Steam.
using SteamFolders = std::function<std::vector<std::filesystem::path>()>;
std::vector<std::filesystem::path> default_steam_folders();

struct SteamLibrary {
  std::string path;               // as written in the file
  std::vector<std::string> apps;  // app ids, in file order
  bool operator==(const SteamLibrary&) const = default;
};

// The most libraries a library list names that are looked at; later entries are passed over.
inline constexpr std::size_t kMaxLibraries = 1024;
// The bytes of app manifests one search reads in all (each is at most 4 MiB, like any Steam file
// read here).
inline constexpr std::uintmax_t kMaxManifestBytes = 16u << 20;

// A KeyValues file's top-level entries; "reading {}" when it cannot be read as UTF-8 text or is
// larger than `limit` (at most 4 MiB).
std::expected<std::vector<vdf::VdfEntry>, Cs2Error> read_vdf_file(const std::filesystem::path& path,
                                                                  std::uintmax_t limit = 4u << 20);

// One entry of the "libraryfolders" object: its "path" text and the keys of its "apps" object.
std::optional<SteamLibrary> library_folder(const vdf::VdfEntry& entry);
// The libraries of steamapps/libraryfolders.vdf under a Steam root, the first kMaxLibraries.
std::expected<std::vector<SteamLibrary>, Cs2Error> read_library_folders(const std::filesystem::path& steam);

// The install folder of `app` in the first library listing it whose manifest names an existing
// folder under steamapps/common. Each library folder is read once, however often it is listed;
// past kMaxManifestBytes of manifests the search ends with the read that would pass them.
std::expected<std::filesystem::path, Cs2Error> find_app_dir(const std::filesystem::path& steam, std::string_view app);

// The first of the roots that holds a `steamapps` folder.
std::optional<std::filesystem::path> find_steam_root(const SteamFolders& folders);

// The game/csgo/cfg folder of CS2 under the first Steam root that has a steamapps folder.
std::expected<std::filesystem::path, Cs2Error> find_cfg_dir(const SteamFolders& folders = default_steam_folders);

struct InstalledGsiConfig {
  std::filesystem::path path;
  std::string token;
  bool changed = false;  // created or rewritten by this call
};

// The file's text for a port and a token.
std::string render_gsi_config(std::uint16_t port, std::string_view token);

// Makes sure `dir` holds the integration file for `port`, reusing the token of an existing
// file; writes only when the content differs (a whole new file, renamed into place).
std::expected<InstalledGsiConfig, Cs2Error> install_gsi_config(const std::filesystem::path& dir, std::uint16_t port);

}  // namespace ovist_events::sources::cs2
