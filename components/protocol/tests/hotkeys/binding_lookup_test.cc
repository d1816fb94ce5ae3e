// Dropping the bindings an old combination text made, keeping their parameters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/hotkeys/binding_lookup.h"
#include "protocol/hotkeys/key_combo.h"

namespace ovist_protocol::hotkeys {
namespace {

using M = KeyModifier;

// Runs take_chord_bindings over small hand-built lists and checks both what stays in the list and
// which parameters come back. key_press and with_replay_seconds build the bindings, run makes the
// call on its own copy of the list, and each test compares the Lookup it returns.
HotkeyBinding key_press(std::vector<KeyModifier> modifiers, std::string key) {
  return {KeyboardInput{std::move(modifiers), std::move(key)}, HotkeyTrigger::Press{}, std::nullopt};
}
HotkeyBinding with_replay_seconds(HotkeyBinding b, std::uint32_t seconds) {
  b.params = HotkeyParams(SaveReplayParams{ReplaySeconds{seconds}});
  return b;
}
// The parse result is dereferenced unchecked, so `text` must be a combination that parse_key_combo
// accepts.
HotkeyInput chord(std::string_view text) { return *parse_key_combo(text); }

struct Lookup {
  std::vector<HotkeyBinding> left;
  std::optional<HotkeyParams> params;
};
Lookup run(std::vector<HotkeyBinding> list, std::string_view text) {
  // The slot starts empty, so parameters in the result can only come from the call.
  std::optional<HotkeyParams> slot;
  take_chord_bindings(list, chord(text), slot);
  return {std::move(list), std::move(slot)};
}

TEST(BindingLookup, EmptyListAndNoMatch) {
  auto empty = run({}, "Ctrl+S");
  EXPECT_TRUE(empty.left.empty());
  EXPECT_FALSE(empty.params);
  // A modifier more is another chord.
  auto other = run({key_press({M::ctrl, M::alt}, "S")}, "Ctrl+S");
  EXPECT_EQ(other.left.size(), 1u);
  EXPECT_FALSE(other.params);
}

TEST(BindingLookup, LastRemovedParamsWin) {
  // Both bindings match and go, and the later one decides the slot: 30 seconds here, but nothing
  // in the reversed list, where a plain binding follows and clears the 30.
  auto forward = run({key_press({M::ctrl}, "S"), with_replay_seconds(key_press({M::ctrl}, "S"), 30)}, "Ctrl+S");
  EXPECT_TRUE(forward.left.empty());
  EXPECT_EQ(forward.params, HotkeyParams(SaveReplayParams{ReplaySeconds{30}}));
  auto reverse = run({with_replay_seconds(key_press({M::ctrl}, "S"), 30), key_press({M::ctrl}, "S")}, "Ctrl+S");
  EXPECT_TRUE(reverse.left.empty());
  EXPECT_FALSE(reverse.params);
}

TEST(BindingLookup, OnlyKeyboardPressesMatch) {
  HotkeyBinding hold = key_press({M::ctrl}, "S");
  // The first two hold the right chord under another trigger, the last two are presses on other
  // devices, so all four stay.
  hold.trigger = HoldTrigger{400};
  HotkeyBinding twice = key_press({M::ctrl}, "S");
  twice.trigger = HotkeyTrigger::DoublePress{};
  HotkeyBinding mouse{MouseInput{MouseButton::left, {M::ctrl}}, HotkeyTrigger::Press{}, std::nullopt};
  HotkeyBinding pad{ControllerInput{{ControllerButton::a}}, HotkeyTrigger::Press{}, std::nullopt};
  auto r = run({hold, twice, mouse, pad}, "Ctrl+S");
  EXPECT_EQ(r.left, (std::vector{hold, twice, mouse, pad}));
}

TEST(BindingLookup, ComparesNormalFormsAndKeepsOrder) {
  HotkeyBinding a = key_press({M::alt}, "A");
  // Normalizes to Ctrl+Shift+S: the second shift drops out, the modifiers are reordered and " keyS
  // " becomes "S". So b and d go, while a and c stay in their order.
  HotkeyBinding b = key_press({M::shift, M::ctrl, M::shift}, " keyS ");
  HotkeyBinding c = key_press({}, "Esc");
  HotkeyBinding d = key_press({M::ctrl, M::shift}, "s");
  auto r = run({a, b, c, d}, "Ctrl+Shift+S");
  EXPECT_EQ(r.left, (std::vector{a, c}));
  EXPECT_TRUE(run({c}, "ESCAPE").left.empty());
  EXPECT_TRUE(run({key_press({}, "a")}, "A").left.empty());
}

}  // namespace
}  // namespace ovist_protocol::hotkeys
