// The League live client's replies to the poll (its allgamedata JSON): each read, then its events
// turned into observations against what the polls before it handled, as the poll task does.
// Replies are separated by NUL bytes in one input.
#include <cstdint>
#include <string_view>

#include "events/sources/lol/convert.h"
#include "events/sources/lol/live_client_data.h"

namespace lol = ovist_events::sources::lol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  lol::LiveClientState state;
  state.map_names = {{"Map11", "Summoner's Rift"}};
  state.mode_names = {{"CLASSIC", "Classic"}};
  for (int reply = 0; reply < 8; ++reply) {
    const auto end = rest.find('\0');
    if (auto game = lol::read_all_game_data(rest.substr(0, end))) {
      if (!state.origin) state.origin = game->game_data.game_time;
      (void)lol::convert_events(state, *game, *state.origin);
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return 0;
}
