// The Steam source: the Steam folder, its library list files, one app manifest per installed
// game and the icon images of Steam's library cache. Reads files only; never fails outward (what
// cannot be understood is logged at INFO and skipped). Runs on the Steam scan thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "recorder/installed/matching.h"
#include "recorder/installed/vdf.h"

namespace ovist_recorder::installed::steam {

struct AppManifest {
  std::string name;        // trimmed
  std::string installdir;  // as written
  std::uint32_t appid = 0;
  bool installed = true;
  bool operator==(const AppManifest&) const = default;
};

struct ManifestError {
  struct Missing {
    std::string key;  // AppState, appid, name or installdir
    bool operator==(const Missing&) const = default;
  };
  std::variant<vdf::Error, Missing> kind;
  // The reader's "{} at byte {}", or "no {} in the manifest".
  std::string display() const;
  bool operator==(const ManifestError&) const = default;
};

// Library folders one list may name; a list that names more is refused.
inline constexpr std::size_t kMaxLibraries = 1024;

struct LibraryListError {
  struct TooMany {
    bool operator==(const TooMany&) const = default;
  };
  std::variant<vdf::Error, TooMany> kind;
  // The reader's "{} at byte {}", or "more than 1024 library folders".
  std::string display() const;
  bool operator==(const LibraryListError&) const = default;
};

// The first of $HOME/.steam/steam, $XDG_DATA_HOME/Steam (~/.local/share/Steam) and the Flatpak
// folder that has a `steamapps` folder.
std::optional<std::filesystem::path> find_steam();
std::vector<LauncherEntry> scan(const std::filesystem::path& steam_root);
// The library folders a list names, each once, in the order it names them.
std::expected<std::vector<std::filesystem::path>, LibraryListError> parse_library_list(std::string_view text);
std::expected<AppManifest, ManifestError> parse_manifest(std::string_view text);
std::optional<std::filesystem::path> find_icon(const std::filesystem::path& steam_root, std::uint32_t appid);

}  // namespace ovist_recorder::installed::steam
