// What a hotkey listens to: a keyboard chord, a mouse button with modifiers, or controller buttons.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/json.h"

namespace ovist_protocol::hotkeys {

// Declaration order is the normal order of modifier lists.
enum class KeyModifier { ctrl, alt, shift, win };
constexpr auto json_enum_names(KeyModifier) {
  return json::EnumNames<4>{"KeyModifier", {"ctrl", "alt", "shift", "win"}};
}

enum class MouseButton { left, right, middle, back, forward };
constexpr auto json_enum_names(MouseButton) {
  return json::EnumNames<5>{"MouseButton", {"left", "right", "middle", "back", "forward"}};
}

// Declaration order is the normal order of button lists.
enum class ControllerButton {
  a,
  b,
  x,
  y,
  view,
  menu,
  guide,
  share,
  left_bumper,
  right_bumper,
  left_trigger,
  right_trigger,
  left_stick,
  right_stick,
  dpad_up,
  dpad_down,
  dpad_left,
  dpad_right,
};
constexpr auto json_enum_names(ControllerButton) {
  return json::EnumNames<18>{"ControllerButton",
                             {"a", "b", "x", "y", "view", "menu", "guide", "share", "leftBumper", "rightBumper",
                              "leftTrigger", "rightTrigger", "leftStick", "rightStick", "dpadUp", "dpadDown",
                              "dpadLeft", "dpadRight"}};
}

struct KeyboardInput {
  std::vector<KeyModifier> modifiers;
  std::string key;
  static constexpr std::string_view kTag = "keyboard";
  static constexpr auto fields() {
    using S = KeyboardInput;
    return json::fields(json::field("modifiers", &S::modifiers), json::field("key", &S::key));
  }
  bool operator==(const KeyboardInput&) const = default;
};

struct MouseInput {
  MouseButton button = MouseButton::left;
  std::vector<KeyModifier> modifiers;
  static constexpr std::string_view kTag = "mouse";
  static constexpr auto fields() {
    using S = MouseInput;
    // Unlike a keyboard chord's, the modifiers of a button may be left out: none.
    return json::fields(json::field("button", &S::button), json::field("modifiers", &S::modifiers).defaulted());
  }
  bool operator==(const MouseInput&) const = default;
};

struct ControllerInput {
  std::vector<ControllerButton> buttons;
  static constexpr std::string_view kTag = "controller";
  static constexpr auto fields() { return json::fields(json::field("buttons", &ControllerInput::buttons)); }
  bool operator==(const ControllerInput&) const = default;
};

struct HotkeyInput : json::Tagged<KeyboardInput, MouseInput, ControllerInput> {
  static constexpr std::string_view kJsonName = "HotkeyInput";
  using Tagged::Tagged;

  // A new value with modifiers and buttons sorted without repeats and the key in its canonical
  // spelling; two inputs are the same input when their normal forms are equal.
  HotkeyInput normalized() const;
};

// The key text trimmed, ASCII upper-cased and its aliases resolved ("Esc" -> "ESCAPE",
// "KeyA" -> "A", "Num5" -> "NUMPAD5").
std::string canonical_key_name(std::string_view text);

// A modifier word in any letter case ("Control", "Option", "Cmd", ...), or nothing.
std::optional<KeyModifier> parse_modifier(std::string_view text);

}  // namespace ovist_protocol::hotkeys

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
extern template struct TaggedCodec<hotkeys::HotkeyInput>;
}  // namespace ovist_protocol::json
