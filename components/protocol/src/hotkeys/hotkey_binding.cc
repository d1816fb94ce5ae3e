/*
 * Gives each hotkey action its display name.
 */
#include "protocol/hotkeys/hotkey_binding.h"

#include <array>

namespace ovist_protocol::hotkeys {

std::string_view display_name(HotkeyAction action) {
  static constexpr std::array<std::string_view, 9> kNames = {
      "SaveReplay", "Bookmark",       "ToggleSession", "PauseBuffer",   "PushToTalk",
      "MuteMic",    "CommandPalette", "OpenLastClip",  "CopyForDiscord",
  };
  // The table is indexed by the enum's numeric value, so it must follow the enum's order and cover
  // each action.
  return kNames[static_cast<std::size_t>(action)];
}

}  // namespace ovist_protocol::hotkeys
