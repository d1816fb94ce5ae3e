/*
 * Finds the Wine prefix from the environment and turns Windows drive paths into paths under it.
 */
#include "recorder/installed/sources/wine.h"

#include <cstdlib>
#include <string>

namespace ovist_recorder::installed::wine {

namespace fs = std::filesystem;

std::optional<fs::path> find_prefix() {
  fs::path prefix;
  // A relative WINEPREFIX is ignored and HOME is tried instead.
  if (const char* w = std::getenv("WINEPREFIX"); w && *w == '/') {
    prefix = w;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    prefix = fs::path(home) / ".wine";
  } else {
    return std::nullopt;
  }
  std::error_code ec;
  // A folder without system.reg is not taken as a prefix.
  if (!fs::is_regular_file(prefix / "system.reg", ec)) return std::nullopt;
  return prefix;
}

fs::path program_data(const fs::path& prefix) { return prefix / "drive_c" / "ProgramData"; }

// With the prefix /p, "C:\Games\X" becomes /p/dosdevices/c:/Games/X. Without a prefix or a drive
// letter, the path comes back as written.
fs::path map_path(const std::optional<fs::path>& prefix, std::string_view p) {
  const bool drive = p.size() >= 2 && p[1] == ':' && ((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z')) &&
                     (p.size() == 2 || p[2] == '\\' || p[2] == '/');
  if (!prefix || !drive) return fs::path(std::string(p));
  std::string letter(1, static_cast<char>(p[0] | 0x20));
  // The min keeps a bare "C:" in range and leaves the rest empty.
  std::string rest(p.substr(std::min<std::size_t>(p.size(), 3)));
  for (auto& c : rest)
    if (c == '\\') c = '/';
  fs::path out = *prefix / "dosdevices" / (letter + ":");
  if (!rest.empty()) out /= rest;
  return out;
}

}  // namespace ovist_recorder::installed::wine
