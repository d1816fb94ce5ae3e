// Where a pack may point a log tail: inside the user's home folder, the app-data folders its paths
// name by variable (%LOCALAPPDATA%, %APPDATA%, %USERPROFILE%) or a Steam library. Paths are
// compared component by component, after `.` and `..` are resolved.
#pragma once

#include <filesystem>
#include <vector>

#include "events/sources/cs2/steam.h"

namespace ovist_events::sources::logtail {

class AllowedFolders {
 public:
  AllowedFolders() = default;
  explicit AllowedFolders(std::vector<std::filesystem::path> folders);

  // $HOME, those three folders as a pack's paths expand them, and the library folders of the first
  // Steam folder that has a `steamapps` folder, each also in its real form when that differs.
  // Blocking (reads Steam's library list).
  static AllowedFolders from_environment(const cs2::SteamFolders& steam = cs2::default_steam_folders);

  // Whether `path` (made absolute, `.` and `..` resolved without looking at the disk) is one of
  // the folders or lies below one.
  bool contains(const std::filesystem::path& path) const;
  const std::vector<std::filesystem::path>& folders() const { return folders_; }

 private:
  std::vector<std::filesystem::path> folders_;
};

// `path` made absolute against the working folder, with `.` and `..` resolved lexically.
std::filesystem::path resolved(const std::filesystem::path& path);

}  // namespace ovist_events::sources::logtail
