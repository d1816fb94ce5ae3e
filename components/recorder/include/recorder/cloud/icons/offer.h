// Game icons offered to the cloud's game catalog: when a game starts on a linked PC and the
// catalog's entry has no icon, the icon of the game's running executable goes up as a PNG of at
// least 128 pixels a side. Each game is offered once a run and link; games whose question is
// settled (the catalog has an icon, the executable none or too small a one, the cloud took the
// offer) are remembered in `cloud_game_icons_settled`. Nothing waits for an offer; its outcome
// shows in the log (target ovist_recorder::cloud::icons) and in that stored set.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "recorder/cloud/handle.h"
#include "runtime/task.h"

namespace ovist_recorder::cloud::icons {

struct StartedGame {
  std::string game;  // the catalog's id of the game
  std::string exe;   // the executable's file name as detected
  std::uint32_t pid = 0;
};

// Starts the offer task when the PC is linked, the game id is a catalog path segment
// (`[a-z0-9-]`) and the game was not offered yet in this run and link. Called by the
// orchestrator's loop when a game starts.
void spawn_offer(const ovist_runtime::Executor& ex, std::shared_ptr<CloudHandle> cloud, StartedGame game);

// The offer itself: the settled set, the catalog entry, the icon, its size, the suggestion.
ovist_runtime::Task<void> offer(client::CloudClient client, std::shared_ptr<CloudHandle> cloud, StartedGame game);

// Whether a PNG is at least 128 pixels on its shorter side (its IHDR read, nothing decoded).
bool large_enough(const std::vector<std::uint8_t>& png);

// The executable's name as a header value: visible ASCII, space and tab as they are, any other
// byte as %XX.
std::string header_text(std::string_view name);

}  // namespace ovist_recorder::cloud::icons
