#include "protocol/hotkeys/hotkey_binding.h"

#include <array>

namespace ovist_protocol::hotkeys {

std::string_view display_name(HotkeyAction action) {
  static constexpr std::array<std::string_view, 9> kNames = {
      "SaveReplay", "Bookmark",       "ToggleSession", "PauseBuffer",   "PushToTalk",
      "MuteMic",    "CommandPalette", "OpenLastClip",  "CopyForDiscord",
  };
  return kNames[static_cast<std::size_t>(action)];
}

ReplayLength save_length(const std::optional<HotkeyParams>& params) {
  if (params)
    if (const auto* save = params->get<SaveReplayParams>()) return save->length;
  return ReplayLength{ReplaySeconds{kDefaultSaveSeconds}};
}

std::vector<HotkeyBinding> ActionBindings::find(const std::vector<ActionBindings>& list, HotkeyAction action) {
  for (const ActionBindings& entry : list)
    if (entry.action == action) return entry.bindings;
  return {};
}

}  // namespace ovist_protocol::hotkeys
