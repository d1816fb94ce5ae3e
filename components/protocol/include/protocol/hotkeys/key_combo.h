// Combination texts such as "Alt+F10": one grammar shared by the parser and the settings check.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/hotkeys/hotkey_input.h"

namespace ovist_protocol::hotkeys {

// The keyboard input of a combination text in normal form, or nothing when the text is not a
// combination. Pieces between "+" are trimmed; every piece before the last must be a modifier
// word, and the last must be a key (not empty, not a modifier word).
std::optional<HotkeyInput> parse_key_combo(std::string_view text);

// The settings check of one combination text, by the same grammar as `parse_key_combo`:
// nothing when the text binds, else "hotkey `{text}` is invalid: {reason}".
std::expected<void, std::string> parse_chord(std::string_view text);

// The combination text of a keyboard input: "Ctrl", "Alt", "Shift", "Win" in that order, then
// the key trimmed, joined by "+".
std::string combo_text(const KeyboardInput& input);

}  // namespace ovist_protocol::hotkeys
