// The Riot client's products: pass 1 the metadata folders, pass 2 the client's install list.
#include <algorithm>
#include <array>
#include <functional>
#include <set>

#include "protocol/games/launcher_files.h"
#include "protocol/text/utf8.h"
#include "recorder/installed/sources/launchers.h"
#include "recorder/installed/sources/read_text.h"
#include "recorder/installed/sources/wine.h"
#include "recorder/installed/text.h"
#include "runtime/log.h"

namespace ovist_recorder::installed::riot {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kTarget = "ovist_recorder::installed::riot";

// The folder names are lower case because product_of compares them with the parts of a lower-cased
// path; one with a capital in it would not match.
struct Product {
  std::string_view id, name, folder;
};
constexpr std::array<Product, 3> kProducts = {{{"valorant", "VALORANT", "valorant"},
                                              {"league_of_legends", "League of Legends", "league of legends"},
                                              {"bacon", "Legends of Runeterra", "lor"}}};

// An id outside the table falls back to its own text with underscores as spaces: "some_game" is
// shown as "some game".
std::string display_name(const std::string& id) {
  for (const auto& p : kProducts)
    if (p.id == id) return std::string(p.name);
  std::string out = id;
  std::replace(out.begin(), out.end(), '_', ' ');
  return out;
}

// Quotes of both kinds are taken off each end, however many there are and whether or not they pair
// up. A string of nothing but quotes comes back empty.
std::string strip_quotes(std::string s) {
  auto quote = [](char c) { return c == '\'' || c == '"'; };
  while (!s.empty() && quote(s.back())) s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && quote(s[i])) ++i;
  return s.substr(i);
}

// Searches line by line for the one key instead of parsing the YAML. A key with an empty value
// does not end the search, so the first non-empty value wins.
std::optional<std::string> install_folder(std::string_view settings) {
  constexpr std::string_view kKey = "product_install_full_path:";
  std::size_t start = 0;
  while (start <= settings.size()) {
    auto end = settings.find('\n', start);
    if (end == std::string_view::npos) end = settings.size();
    std::string_view raw = settings.substr(start, end - start);
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    const std::string line = text::trim(raw);
    if (line.starts_with(kKey)) {
      std::string rest = strip_quotes(text::trim(std::string_view(line).substr(kKey.size())));
      if (!rest.empty()) return rest;
    }
    // The last line may lack a newline; without this stop, the start would move past the end of
    // the text.
    if (end == settings.size()) break;
    start = end + 1;
  }
  return std::nullopt;
}

std::string without_spaces(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
  return s;
}

// Matches whole path parts, not substrings: "C:\Riot Games\League of Legends" splits into "c:",
// "riot games" and "league of legends", and the last one gives league_of_legends. Spaces are
// ignored, so "LeagueOfLegends" matches too. The table's order decides when a path holds the
// folders of two products.
std::optional<std::string> product_of(std::string_view folder) {
  std::string form = text::lower(folder);
  std::replace(form.begin(), form.end(), '\\', '/');
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= form.size()) {
    const auto cut = form.find('/', start);
    parts.push_back(form.substr(start, cut == std::string::npos ? std::string::npos : cut - start));
    if (cut == std::string::npos) break;
    start = cut + 1;
  }
  for (const auto& p : kProducts)
    for (const auto& part : parts)
      if (part == p.folder || without_spaces(part) == without_spaces(std::string(p.folder))) return std::string(p.id);
  return std::nullopt;
}

}  // namespace

// The metadata folders are read first, so their path is kept when the client's list names the same
// product. Either source may be absent or unreadable without stopping the other.
std::vector<LauncherEntry> scan(const fs::path& folder, const std::optional<fs::path>& prefix) {
  std::vector<std::pair<std::string, std::string>> pairs;
  if (auto entries = sources::sorted_entries(folder / "Metadata")) {
    for (const auto& e : *entries) {
      const std::string name = e.filename().string();
      // A name that is not text names no product: its id would reach the lists and the events.
      if (!ovist_protocol::text::valid_utf8(name)) continue;
      // The split is at the first dot: "valorant.live" gives the id "valorant" and the rest
      // "live", while "valorant.live.old" is passed over because its rest is "live.old".
      const auto dot = name.find('.');
      if (dot == std::string::npos) continue;
      const std::string id = name.substr(0, dot);
      if (name.substr(dot + 1) != "live" || id == "riot_client") continue;
      auto settings = sources::read_utf8(e / (id + ".product_settings.yaml"));
      if (!settings) continue;
      if (auto dir = install_folder(*settings)) pairs.emplace_back(id, std::move(*dir));
    }
  }
  if (auto list = sources::read_utf8(folder / "RiotClientInstalls.json")) {
    auto installs = ovist_protocol::games::riot::read_installs(*list);
    if (!installs) {
      OVIST_LOG_INFO(kTarget, "unreadable Riot client install list", {"err", installs.error().display()});
    } else {
      // The products found so far, ordered rather than hashed: the ids come from folder names.
      std::set<std::string, std::less<>> known;
      for (const auto& p : pairs) known.insert(p.first);
      for (const auto& [key, client] : installs->associated_client) {
        const std::string dir(text::strip_trailing_separators(key));
        auto id = product_of(dir);
        // The insert is both test and record: it refuses a product that the metadata gave and also
        // a second path for the same product within this list.
        if (!id || !known.insert(*id).second) continue;
        pairs.emplace_back(*id, dir);
      }
    }
  }
  std::vector<LauncherEntry> out;
  for (auto& [id, dir] : pairs) {
    LauncherEntry e;
    e.key = id;
    e.name = display_name(id);
    // The paths come from a Windows client, so a drive path is turned into one under the Wine
    // prefix when there is one.
    e.install_dir = wine::map_path(prefix, dir);
    e.launcher = Launcher::riot;
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace ovist_recorder::installed::riot
