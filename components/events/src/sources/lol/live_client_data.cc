// The League live client's reply: its reader and the player's name matching.
#include "events/sources/lol/live_client_data.h"

#include "events/outside_json.h"

namespace ovist_events::sources::lol {
namespace {

// With no '#', find returns npos and substr keeps the whole name.
std::string_view before_tag(std::string_view name) { return name.substr(0, name.find('#')); }

}  // namespace

// Tags are ignored on both sides, so "Ash" matches an own name of "Ash#123". Own names absent from
// the reply are skipped; with none present, nothing matches.
bool ActivePlayer::matches(std::string_view name) const {
  for (const auto* own : {&riot_id, &riot_id_game_name, &summoner_name}) {
    if (!*own) continue;
    if (name == **own || before_tag(name) == before_tag(**own)) return true;
  }
  return false;
}

std::expected<AllGameData, std::string> read_all_game_data(std::string_view body) {
  auto data = outside_json::read_document<AllGameData>(body);
  if (!data) return std::unexpected(data.error().text());
  return std::move(*data);
}

}  // namespace ovist_events::sources::lol
