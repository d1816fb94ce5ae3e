// The step of the hotkey settings merge that drops the bindings an old combination text made.
#pragma once

#include <optional>
#include <vector>

#include "protocol/hotkeys/hotkey_binding.h"
#include "protocol/hotkeys/hotkey_input.h"

namespace ovist_protocol::hotkeys {

// Removes every keyboard press binding of `bindings` whose normal form equals `chord` (a keyboard
// input already in normal form) and leaves the parameters of the last one removed in `params`.
// `params` is left alone when nothing matches.
void take_chord_bindings(std::vector<HotkeyBinding>& bindings, const HotkeyInput& chord,
                         std::optional<HotkeyParams>& params);

// Whether `binding` is a keyboard press binding whose normal form equals `chord`.
bool is_press_of(const HotkeyBinding& binding, const HotkeyInput& chord);

}  // namespace ovist_protocol::hotkeys
