/*
 * Answers per-game questions from the settings list. A game without an entry may start
 * automatically, but gets no automatic clips: those need an enabled entry that names the rule.
 */
#include "protocol/settings/game_settings.h"

#include <algorithm>

namespace ovist_protocol::settings {

bool allows_auto_start(const std::vector<GameSettings>& games, const GameId& game) {
  auto it = std::find_if(games.begin(), games.end(), [&](const GameSettings& g) { return g.game == game; });
  // Only the first entry for the game counts here.
  return it == games.end() || it->enabled;
}

bool auto_clip_enabled(const std::vector<GameSettings>& games, const GameId& game, std::string_view rule) {
  return std::any_of(games.begin(), games.end(), [&](const GameSettings& g) {
    return g.game == game && g.enabled &&
           std::find(g.auto_clip_events.begin(), g.auto_clip_events.end(), rule) != g.auto_clip_events.end();
  });
}

}  // namespace ovist_protocol::settings
