// One physical keyboard key, independent of how it was reached, with its display name; the readers
// of key names and chord pieces, and the decoders of raw keystrokes (Windows virtual keys and
// scan codes, Linux evdev codes). Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "protocol/hotkeys/hotkey_input.h"

namespace ovist_input {

using ovist_protocol::hotkeys::KeyModifier;

// The 46 named keys; the position is the code.
enum class NamedKey : std::uint8_t {
  Space, Enter, Tab, Escape, Backspace, CapsLock, Insert, Delete, Home, End, PageUp, PageDown,
  ArrowUp, ArrowDown, ArrowLeft, ArrowRight, PrintScreen, ScrollLock, Pause, NumLock, ContextMenu,
  Minus, Equal, BracketLeft, BracketRight, Backslash, Semicolon, Quote, Backquote, Comma, Period,
  Slash, IntlBackslash, NumpadAdd, NumpadSubtract, NumpadMultiply, NumpadDivide, NumpadDecimal,
  NumpadEnter, MediaPlayPause, MediaTrackNext, MediaTrackPrevious, MediaStop, AudioVolumeUp,
  AudioVolumeDown, AudioVolumeMute,
};
inline constexpr int kNamedKeyCount = 46;

enum class Side : std::uint8_t { Left, Right };

struct KeyCode {
  enum class Kind : std::uint8_t { Char, Digit, Function, Numpad, Modifier, Named };
  Kind kind = Kind::Named;
  // Char: the upper-case letter; Digit/Numpad: 0..9; Function: 1..24; Modifier: the KeyModifier
  // code; Named: the NamedKey code.
  std::uint8_t value = 0;
  // Modifier only.
  Side side = Side::Left;

  static constexpr KeyCode letter(char c) { return {Kind::Char, static_cast<std::uint8_t>(c), Side::Left}; }
  static constexpr KeyCode digit(int d) { return {Kind::Digit, static_cast<std::uint8_t>(d), Side::Left}; }
  static constexpr KeyCode function(int n) { return {Kind::Function, static_cast<std::uint8_t>(n), Side::Left}; }
  static constexpr KeyCode numpad(int d) { return {Kind::Numpad, static_cast<std::uint8_t>(d), Side::Left}; }
  static constexpr KeyCode modifier(KeyModifier m, Side s) {
    return {Kind::Modifier, static_cast<std::uint8_t>(m), s};
  }
  static constexpr KeyCode named(NamedKey k) { return {Kind::Named, static_cast<std::uint8_t>(k), Side::Left}; }

  constexpr bool operator==(const KeyCode& o) const {
    return kind == o.kind && value == o.value && (kind != Kind::Modifier || side == o.side);
  }
  // The modifier a Modifier key belongs to.
  constexpr std::optional<KeyModifier> as_modifier() const {
    if (kind != Kind::Modifier) return std::nullopt;
    return static_cast<KeyModifier>(value);
  }
};

// A chord piece: a key, or a generic modifier standing for both of its sided keys.
using KeyToken = std::variant<KeyCode, KeyModifier>;

std::string key_name(KeyCode key);
std::optional<KeyCode> parse_key_name(std::string_view text);
std::optional<KeyToken> parse_key_token(std::string_view text);
// From a Windows raw keystroke: virtual key, make code and the E0 flag.
std::optional<KeyCode> key_from_raw_keyboard(std::uint16_t vkey, std::uint16_t scan, bool extended);
// From a Linux evdev key code (KEY_*; an X keycode less 8).
std::optional<KeyCode> key_from_evdev_code(std::uint16_t code);
// The evdev code of a key; none for keys without one.
std::optional<std::uint16_t> evdev_code_of(KeyCode key);

}  // namespace ovist_input
