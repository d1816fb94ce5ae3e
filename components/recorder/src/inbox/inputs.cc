// The run loop's three input channels.
#include "recorder/inbox/inputs.h"

namespace ovist_recorder::orchestrator {

// The three channels share one capacity but fill independently, so a backlog of hotkeys does not
// use up room for game changes. Both results list the channels in the same order, and the moves
// must keep to it.
std::pair<InputSenders, OrchestratorInputs> make_inputs() {
  auto [games_tx, games_rx] = ovist_runtime::mpsc::channel<GameChange>(kInputCapacity);
  auto [keys_tx, keys_rx] = ovist_runtime::mpsc::channel<capture::HotkeyCommand>(kInputCapacity);
  auto [presence_tx, presence_rx] = ovist_runtime::mpsc::channel<presence::Presence>(kInputCapacity);
  return {InputSenders{std::move(games_tx), std::move(keys_tx), std::move(presence_tx)},
          OrchestratorInputs{std::move(games_rx), std::move(keys_rx), std::move(presence_rx)}};
}

}  // namespace ovist_recorder::orchestrator
