/*
 * Takes the length of a saved replay from the hotkey's parameters, or kDefaultSaveSeconds when
 * they hold no SaveReplayParams.
 */
#include "protocol/hotkeys/save_length.h"

namespace ovist_protocol::hotkeys {

ReplayLength save_length(const std::optional<HotkeyParams>& params) {
  if (params)
    if (const auto* save = params->get<SaveReplayParams>()) return save->length;
  return ReplayLength{ReplaySeconds{kDefaultSaveSeconds}};
}

}  // namespace ovist_protocol::hotkeys
