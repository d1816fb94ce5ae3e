// The home folder, the app-data folders pack paths name and the Steam libraries as the only places
// of log tails.
#include "events/sources/logtail/allowed_folders.h"

#include <algorithm>
#include <cstdlib>

#include "events/sources/logtail/expand_env.h"

namespace ovist_events::sources::logtail {
namespace fs = std::filesystem;

fs::path resolved(const fs::path& path) {
  std::error_code ec;
  fs::path abs = path.is_absolute() ? path : fs::absolute(path, ec);
  if (ec) abs = fs::path("/") / path;
  fs::path out = abs.lexically_normal();
  // "/a/b/" names the folder "/a/b".
  if (!out.has_filename() && out.has_relative_path()) out = out.parent_path();
  return out;
}

AllowedFolders::AllowedFolders(std::vector<fs::path> folders) {
  for (auto& f : folders) {
    if (f.empty() || !f.is_absolute()) continue;
    auto r = resolved(f);
    std::error_code ec;
    auto real = fs::canonical(r, ec);
    if (std::find(folders_.begin(), folders_.end(), r) == folders_.end()) folders_.push_back(r);
    if (!ec && std::find(folders_.begin(), folders_.end(), real) == folders_.end()) folders_.push_back(real);
  }
}

AllowedFolders AllowedFolders::from_environment(const cs2::SteamFolders& steam) {
  std::vector<fs::path> folders;
  if (const char* home = std::getenv("HOME"); home && *home) folders.emplace_back(home);
  // The folders a pack's path names by variable, wherever the user's environment puts them
  // (XDG_DATA_HOME outside the home folder, say); one left unset stays literal text, no folder.
  for (const char* folder : {"%LOCALAPPDATA%", "%APPDATA%", "%USERPROFILE%"}) folders.emplace_back(expand_env(folder));
  if (const auto root = cs2::find_steam_root(steam)) {
    folders.push_back(*root);
    if (auto libraries = cs2::read_library_folders(*root))
      for (const auto& library : *libraries) folders.emplace_back(library.path);
  }
  return AllowedFolders(std::move(folders));
}

bool AllowedFolders::contains(const fs::path& path) const {
  const fs::path p = resolved(path);
  for (const auto& folder : folders_) {
    auto f = folder.begin();
    auto q = p.begin();
    for (; f != folder.end() && q != p.end(); ++f, ++q)
      if (*f != *q) break;
    if (f == folder.end()) return true;
  }
  return false;
}

}  // namespace ovist_events::sources::logtail
