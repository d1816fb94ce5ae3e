// The stored entry of an installed-games list: a game with the icon file served for it.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/games/installed_game.h"
#include "protocol/json.h"

namespace ovist_protocol::games {

// Library keys of the three stored lists.
inline constexpr std::string_view kInstalledGamesKey = "installed_games";
inline constexpr std::string_view kAddedGamesKey = "added_games";
inline constexpr std::string_view kFullscreenGamesKey = "fullscreen_games";

struct Resolved {
  InstalledGame game;
  std::optional<std::string> icon_file;  // full path of the icon image, UTF-8

  static constexpr std::string_view kJsonName = "Resolved";
  static constexpr auto fields() {
    return json::fields(json::field("game", &Resolved::game), json::field("icon_file", &Resolved::icon_file));
  }
  bool operator==(const Resolved&) const = default;
};

// One compact JSON array; fails with "path contains invalid UTF-8 characters" when an icon path
// is not valid UTF-8.
std::expected<std::string, std::string> write_stored_list(const std::vector<Resolved>& list);
// Nothing but white space may follow the array.
json::Result<std::vector<Resolved>> read_stored_list(std::string_view text);

// A stored list read entry by entry: an entry that does not read is passed over, so one damaged
// entry never loses the others (the next write of the list would drop them for good). Fails
// only when the text is no JSON array at all.
struct StoredEntries {
  std::vector<Resolved> entries;
  std::size_t passed_over = 0;
  std::string first_fault;  // the first passed-over entry's fault, empty when none
};
json::Result<StoredEntries> read_stored_entries(std::string_view text);

// Removes, keeping order, the entries whose executable's file name equals one of `names`
// (names trimmed, ASCII letters compared without case).
void remove_by_exe_names(std::vector<Resolved>& list, const std::vector<std::string>& names);

}  // namespace ovist_protocol::games

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
extern template struct RecordCodec<games::Resolved>;
}  // namespace ovist_protocol::json
