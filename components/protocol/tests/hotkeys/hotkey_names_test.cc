// The name tables of the hotkey and input enumerations, read and written.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/hotkeys/hotkey_settings.h"

namespace ovist_protocol::hotkeys {
namespace {

// Checks the exact JSON names of the hotkey enumerations and tagged types, and the messages given
// for input that does not read. check_unit_names drives the plain enumerations from rows of value
// and name, and check_tagged does the same for types that carry a tag and members. Several tests
// read each input twice, straight from text and through a json::Value parsed first, and expect the
// same outcome from both.
template <class E>
struct NameRow {
  E value;
  std::string_view name;
};

// Returns void because the ASSERT macros leave the function with a bare return. A failed one
// therefore ends this helper, not the test that called it.
template <class E>
void check_unit_names(const std::vector<NameRow<E>>& rows) {
  // Compares with the size of the enumeration's own name table, so a name added there fails the
  // test until it has a row here.
  ASSERT_EQ(rows.size(), json::enum_table<E>().names.size());
  for (const auto& [value, name] : rows) {
    // The name goes between the quotes without escaping, so rows must hold names that need none.
    const std::string quoted = "\"" + std::string(name) + "\"";
    EXPECT_EQ(json::to_json(value), quoted);
    auto direct = json::from_json<E>(quoted);
    ASSERT_TRUE(direct) << name << ": " << direct.error().display();
    EXPECT_EQ(*direct, value) << name;
    // The object form, from text and from a buffered value.
    const std::string object = "{\"" + std::string(name) + "\":null}";
    auto from_text = json::from_json<E>(object);
    ASSERT_TRUE(from_text) << object << ": " << from_text.error().display();
    EXPECT_EQ(*from_text, value);
    // The inner parse is dereferenced unchecked; the same text has already been read as E just
    // above.
    auto buffered = json::from_value<E>(*json::from_json<json::Value>(object));
    ASSERT_TRUE(buffered) << object << ": " << buffered.error().display();
    EXPECT_EQ(*buffered, value);
  }
}

TEST(HotkeyNames, KeyModifier) {
  // The enumeration must be named explicitly, because it can't be deduced from a nested braced
  // list.
  check_unit_names<KeyModifier>({{KeyModifier::ctrl, "ctrl"},
                                 {KeyModifier::alt, "alt"},
                                 {KeyModifier::shift, "shift"},
                                 {KeyModifier::win, "win"}});
}

TEST(HotkeyNames, MouseButton) {
  check_unit_names<MouseButton>({{MouseButton::left, "left"},
                                 {MouseButton::right, "right"},
                                 {MouseButton::middle, "middle"},
                                 {MouseButton::back, "back"},
                                 {MouseButton::forward, "forward"}});
}

TEST(HotkeyNames, ControllerButton) {
  using B = ControllerButton;
  // Names of several words are written in camel case, as left_bumper is written "leftBumper".
  check_unit_names<B>({{B::a, "a"},
                       {B::b, "b"},
                       {B::x, "x"},
                       {B::y, "y"},
                       {B::view, "view"},
                       {B::menu, "menu"},
                       {B::guide, "guide"},
                       {B::share, "share"},
                       {B::left_bumper, "leftBumper"},
                       {B::right_bumper, "rightBumper"},
                       {B::left_trigger, "leftTrigger"},
                       {B::right_trigger, "rightTrigger"},
                       {B::left_stick, "leftStick"},
                       {B::right_stick, "rightStick"},
                       {B::dpad_up, "dpadUp"},
                       {B::dpad_down, "dpadDown"},
                       {B::dpad_left, "dpadLeft"},
                       {B::dpad_right, "dpadRight"}});
}

TEST(HotkeyNames, HotkeyAction) {
  using Action = HotkeyAction;
  check_unit_names<Action>({{Action::save_replay, "saveReplay"},
                            {Action::bookmark, "bookmark"},
                            {Action::toggle_session, "toggleSession"},
                            {Action::pause_buffer, "pauseBuffer"},
                            {Action::push_to_talk, "pushToTalk"},
                            {Action::mute_mic, "muteMic"},
                            {Action::command_palette, "commandPalette"},
                            {Action::open_last_clip, "openLastClip"},
                            {Action::copy_for_discord, "copyForDiscord"}});
}

TEST(HotkeyNames, ShortcutOwnerState) {
  using S = ShortcutOwnerState;
  // The `unknown` state is a table entry like the others, written and read under its own name.
  check_unit_names<S>({{S::installed, "installed"},
                       {S::enabled, "enabled"},
                       {S::running, "running"},
                       {S::unknown, "unknown"}});
}

TEST(HotkeyNames, ActionDisplayNames) {
  // Display names are separate from the JSON names: "SaveReplay" here against "saveReplay" there.
  // No table size is checked in this test, so a new action needs its row added by hand.
  const std::pair<HotkeyAction, std::string_view> rows[] = {
      {HotkeyAction::save_replay, "SaveReplay"},       {HotkeyAction::bookmark, "Bookmark"},
      {HotkeyAction::toggle_session, "ToggleSession"}, {HotkeyAction::pause_buffer, "PauseBuffer"},
      {HotkeyAction::push_to_talk, "PushToTalk"},      {HotkeyAction::mute_mic, "MuteMic"},
      {HotkeyAction::command_palette, "CommandPalette"}, {HotkeyAction::open_last_clip, "OpenLastClip"},
      {HotkeyAction::copy_for_discord, "CopyForDiscord"},
  };
  for (const auto& [action, name] : rows) EXPECT_EQ(display_name(action), name);
}

TEST(HotkeyNames, UnknownNamesListTheTable) {
  // Names are matched by case, so "A" is not the button "a". The message lists the whole table in
  // order, and adding, renaming or moving a button changes it.
  auto upper = json::from_json<ControllerButton>(R"("A")");
  ASSERT_FALSE(upper);
  EXPECT_EQ(upper.error().message,
            "unknown variant `A`, expected one of `a`, `b`, `x`, `y`, `view`, `menu`, `guide`, `share`, "
            "`leftBumper`, `rightBumper`, `leftTrigger`, `rightTrigger`, `leftStick`, `rightStick`, `dpadUp`, "
            "`dpadDown`, `dpadLeft`, `dpadRight`");
}

// Tagged enumerations: each variant written, then read back from the written text.
template <class T>
void check_tagged(const std::vector<std::pair<T, std::string_view>>& rows) {
  for (const auto& [value, text] : rows) {
    // An exact comparison, so it fixes the order of the members and the compact spacing too.
    EXPECT_EQ(json::to_json(value), text);
    auto back = json::from_json<T>(text);
    ASSERT_TRUE(back) << text << ": " << back.error().display();
    EXPECT_EQ(*back, value) << text;
  }
}

TEST(HotkeyNames, HotkeyInputVariants) {
  // The tag `type` is written first, ahead of the variant's own members.
  check_tagged<HotkeyInput>({
      {KeyboardInput{{KeyModifier::ctrl, KeyModifier::shift}, "A"},
       R"({"type":"keyboard","modifiers":["ctrl","shift"],"key":"A"})"},
      {MouseInput{MouseButton::back, {KeyModifier::alt}}, R"({"type":"mouse","button":"back","modifiers":["alt"]})"},
      {ControllerInput{{ControllerButton::a, ControllerButton::dpad_up}},
       R"({"type":"controller","buttons":["a","dpadUp"]})"},
  });
}

// Inputs as clients and stored documents give them, read from text and from a buffered value
// alike: the value read and its written form, or the fault.
TEST(HotkeyNames, HotkeyInputForms) {
  struct Row {
    std::string_view text;
    // Empty when the text must not read; `fault` then holds the expected message and is otherwise
    // left blank.
    std::optional<HotkeyInput> value;
    std::string_view fault;
  };
  const HotkeyInput back_button{MouseInput{MouseButton::back, {}}};
  // In the object form a mouse input may leave out `modifiers`, though null is refused, while a
  // keyboard input must give them. In the array form the tag comes first and is not counted in the
  // length: ["mouse"] has length 0 and ["keyboard",["ctrl"]] has length 1.
  const std::vector<Row> rows{
      {R"({"type":"mouse","button":"back"})", back_button, ""},
      {R"(["mouse","back"])", back_button, ""},
      {R"(["mouse","back",["alt"]])", HotkeyInput{MouseInput{MouseButton::back, {KeyModifier::alt}}}, ""},
      {R"({"type":"mouse","button":"back","modifiers":null})", std::nullopt,
       "invalid type: null, expected a sequence"},
      {R"({"type":"mouse","modifiers":[]})", std::nullopt, "missing field `button`"},
      {R"(["mouse"])", std::nullopt, "invalid length 0, expected struct variant HotkeyInput::Mouse with 2 elements"},
      {R"({"type":"keyboard","key":"F10"})", std::nullopt, "missing field `modifiers`"},
      {R"(["keyboard",["ctrl"]])", std::nullopt,
       "invalid length 1, expected struct variant HotkeyInput::Keyboard with 2 elements"},
  };
  for (const auto& row : rows) {
    auto buffered = json::from_json<json::Value>(row.text);
    ASSERT_TRUE(buffered) << row.text;
    // Runs the same checks on both ways of reading, so a difference between them fails the row.
    for (auto read : {json::from_json<HotkeyInput>(row.text), json::from_value<HotkeyInput>(*buffered)}) {
      if (!row.value) {
        // Must come before error(), which has a meaning only when the read failed.
        ASSERT_FALSE(read) << row.text;
        EXPECT_EQ(read.error().message, row.fault) << row.text;
        continue;
      }
      ASSERT_TRUE(read) << row.text << ": " << read.error().display();
      EXPECT_EQ(*read, *row.value) << row.text;
    }
  }
  // Modifiers left out on reading are written as an empty list, so the short form is not what
  // comes back.
  EXPECT_EQ(json::to_json(back_button), R"({"type":"mouse","button":"back","modifiers":[]})");
}

TEST(HotkeyNames, TriggerLengthParamsAndReasonVariants) {
  // Variants without members are written as an object holding only the tag.
  check_tagged<HotkeyTrigger>({{HotkeyTrigger::Press{}, R"({"type":"press"})"},
                               {HoldTrigger{500}, R"({"type":"hold","ms":500})"},
                               {HotkeyTrigger::DoublePress{}, R"({"type":"doublePress"})"}});
  check_tagged<ReplayLength>({{ReplaySeconds{30}, R"({"type":"seconds","seconds":30})"},
                              {ReplayLength::WholeBuffer{}, R"({"type":"wholeBuffer"})"}});
  // The tag member of the parameters is `action`, while the length nested in them keeps `type`.
  check_tagged<HotkeyParams>({{SaveReplayParams{ReplayLength::WholeBuffer{}},
                               R"({"action":"saveReplay","length":{"type":"wholeBuffer"}})"}});
  // The text of a conflict has a different member name in each variant: `owner`, `name` or
  // `detail`.
  check_tagged<ConflictReason>({{SystemConflict{"Windows"}, R"({"type":"system","owner":"Windows"})"},
                                {AppConflict{"Discord"}, R"({"type":"app","name":"Discord"})"},
                                {UnavailableConflict{"busy"}, R"({"type":"unavailable","detail":"busy"})"}});
}

TEST(HotkeyNames, TaggedReadingEdges) {
  // The tag may come after the members.
  auto late = json::from_json<HotkeyBinding>(
      R"({"input":{"modifiers":["ctrl","shift"],"key":"KeyA","type":"keyboard"},"trigger":{"type":"press"}})");
  ASSERT_TRUE(late) << late.error().display();
  // The key is still "KeyA": reading does not bring an input into normal form.
  EXPECT_EQ(late->input, HotkeyInput(KeyboardInput{{KeyModifier::ctrl, KeyModifier::shift}, "KeyA"}));

  // Inside a buffered value a tag may be given by its index.
  auto by_index = json::from_value<HotkeyInput>(*json::from_json<json::Value>(R"({"type":2,"buttons":["x"]})"));
  // Index 2 is the last of the three variants, the controller input; 3 is already past the end, as
  // the next message shows with its bound of i < 3.
  ASSERT_TRUE(by_index) << by_index.error().display();
  EXPECT_TRUE(by_index->is<ControllerInput>());
  auto past_end = json::from_value<HotkeyInput>(*json::from_json<json::Value>(R"({"type":3,"buttons":[]})"));
  ASSERT_FALSE(past_end);
  EXPECT_EQ(past_end.error().message, "invalid value: integer `3`, expected variant index 0 <= i < 3");

  // These parameters are tagged by `action`, so a `type` member does not stand in for it and the
  // tag counts as missing.
  auto wrong_tag = json::from_json<HotkeyParams>(R"({"type":"saveReplay","length":{"type":"wholeBuffer"}})");
  ASSERT_FALSE(wrong_tag);
  EXPECT_EQ(wrong_tag.error().message, "missing field `action`");
  auto unknown = json::from_json<HotkeyParams>(R"({"action":"bookmark"})");
  ASSERT_FALSE(unknown);
  // With a single variant in the table the message names it directly, without "one of".
  EXPECT_EQ(unknown.error().message, "unknown variant `bookmark`, expected `saveReplay`");
}

}  // namespace
}  // namespace ovist_protocol::hotkeys
