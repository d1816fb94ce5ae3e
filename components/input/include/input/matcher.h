// The binding matcher: what is held now, one entry per distinct bound input, and the rules that
// turn timed input events into fired hotkeys (press, hold, double press, release). Owned by the
// matcher thread; pure apart from its own state.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "input/key_code.h"
#include "protocol/hotkeys/hotkey_binding.h"

namespace ovist_input {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;
using ovist_protocol::hotkeys::ActionBindings;
using ovist_protocol::hotkeys::ControllerButton;
using ovist_protocol::hotkeys::HotkeyAction;
using ovist_protocol::hotkeys::HotkeyBinding;
using ovist_protocol::hotkeys::MouseButton;

inline constexpr std::chrono::nanoseconds kDoublePressWindow = std::chrono::milliseconds(300);

struct KeyEvent {
  KeyCode key;
  bool down = false;
};
struct MouseEvent {
  MouseButton button = MouseButton::left;
  bool down = false;
};
// The full set of buttons now held on one controller, bit n for ControllerButton n.
struct ControllerEvent {
  std::uint32_t slot = 0;
  std::uint32_t buttons = 0;
};
// Everything is to be taken as released.
struct ResetEvent {};

struct InputEvent {
  Instant time;
  std::variant<KeyEvent, MouseEvent, ControllerEvent, ResetEvent> value;
};

enum class FiredHotkeyKind { Pressed, Held, DoublePressed, Released };
std::string_view kind_name(FiredHotkeyKind kind);

struct FiredHotkey {
  HotkeyBinding binding;
  Instant time;
  FiredHotkeyKind kind = FiredHotkeyKind::Pressed;
  HotkeyAction action = HotkeyAction::save_replay;
};

// Modifier mask bits: ctrl 1, alt 2, shift 4, win 8.
constexpr std::uint8_t modifier_bit(KeyModifier m) { return static_cast<std::uint8_t>(1u << static_cast<int>(m)); }

struct InputIdentity {
  enum class Kind { keyboard, mouse, controller };
  Kind kind = Kind::keyboard;
  std::uint8_t modifiers = 0;
  KeyToken key = KeyModifier::ctrl;  // keyboard
  MouseButton button = MouseButton::left;  // mouse
  std::uint32_t buttons = 0;  // controller
  bool operator==(const InputIdentity& o) const;
};

struct BoundBinding {
  HotkeyBinding binding;
  HotkeyAction action = HotkeyAction::save_replay;
};
struct HoldBinding {
  std::chrono::milliseconds duration{0};
  HotkeyBinding binding;
  HotkeyAction action = HotkeyAction::save_replay;
};

struct Idle {};
struct Down {
  Instant since;
  std::size_t fired_holds = 0;
  bool press_begun = false;
};
struct WaitingSecond {
  Instant deadline;
};
struct SecondDown {};
using EntryState = std::variant<Idle, Down, WaitingSecond, SecondDown>;

struct MatcherEntry {
  InputIdentity identity;
  std::vector<BoundBinding> press;
  std::vector<HoldBinding> hold;
  std::vector<BoundBinding> double_press;
  EntryState state = Idle{};
  bool active = false;
};

struct Matcher {
  std::vector<KeyCode> held_keys;
  std::vector<MouseButton> held_mouse;
  std::map<std::uint32_t, std::uint32_t> controllers;
  std::vector<MatcherEntry> entries;
  std::chrono::nanoseconds double_press_window = kDoublePressWindow;
};

std::vector<MatcherEntry> compile_bindings(const std::vector<ActionBindings>& actions);
std::vector<FiredHotkey> match_input_event(Matcher& m, const InputEvent& event);
void expire_binding(MatcherEntry& entry, Instant now, std::vector<FiredHotkey>& out);
std::optional<Instant> next_deadline(const Matcher& m);
std::vector<FiredHotkey> rebuild_matcher(Matcher& m, const std::vector<ActionBindings>& actions, Instant now);

}  // namespace ovist_input
