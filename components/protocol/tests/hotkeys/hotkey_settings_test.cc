// Reading and writing the hotkey settings and the binding set they carry.
#include <gtest/gtest.h>

#include <string>

#include "protocol/hotkeys/hotkey_settings.h"
#include "support/read_faults.h"

namespace ovist_protocol::hotkeys {
namespace {

using ovist_protocol::testing::fault_of;

// Reads hotkey settings and binding sets from JSON and checks the values, the exact written form
// and the messages of failed reads. kFour holds just the four required texts, in the order and
// spacing that to_json uses, so it serves both as input and as expected output. The later tests
// turn to the binding set alone, and then to settings that carry one.
constexpr std::string_view kFour =
    R"({"saveReplay":"Alt+F10","bookmark":"Alt+F8","toggleSession":"Alt+F9","openLastClip":"Alt+F7"})";

TEST(HotkeySettingsJson, FourTextsRoundTrip) {
  auto s = json::from_json<HotkeySettings>(kFour);
  ASSERT_TRUE(s) << s.error().display();
  EXPECT_EQ(s->save_replay, "Alt+F10");
  EXPECT_EQ(s->open_last_clip, "Alt+F7");
  EXPECT_FALSE(s->toggle_mute);
  EXPECT_FALSE(s->bindings);
  // The two optional members are left out when they are empty, which is why the output equals the
  // input.
  EXPECT_EQ(json::to_json(*s), kFour);

  auto nulls = json::from_json<HotkeySettings>(
      R"({"saveReplay":"Alt+F10","bookmark":"Alt+F8","toggleSession":"Alt+F9","openLastClip":"Alt+F7",)"
      R"("toggleMute":null,"bindings":null,"extra":[1]})");
  ASSERT_TRUE(nulls) << nulls.error().display();
  // Null counts the same as an absent member for the two optional ones, and the unknown member
  // `extra` is skipped.
  EXPECT_EQ(*nulls, *s);

  // The array form gives the members by position, and the optional ones at the end may be left
  // off.
  auto array = json::from_json<HotkeySettings>(R"(["Alt+F10","Alt+F8","Alt+F9","Alt+F7"])");
  ASSERT_TRUE(array) << array.error().display();
  EXPECT_EQ(*array, *s);

  // Texts are kept as written, even those that bind nothing.
  auto odd = json::from_json<HotkeySettings>(R"(["Ctrl+"," alt + f1 ","Hyper+A","x","Ctrl+M"])");
  ASSERT_TRUE(odd) << odd.error().display();
  EXPECT_EQ(odd->bookmark, " alt + f1 ");
  // The fifth array element is the mute text. Blanks inside the texts survive, since reading
  // neither trims nor parses them.
  EXPECT_EQ(json::to_json(*odd),
            R"({"saveReplay":"Ctrl+","bookmark":" alt + f1 ","toggleSession":"Hyper+A","openLastClip":"x",)"
            R"("toggleMute":"Ctrl+M"})");
}

TEST(HotkeySettingsJson, Faults) {
  EXPECT_EQ(fault_of<HotkeySettings>(R"({"saveReplay":"a","bookmark":"b","toggleSession":"c"})"),
            "missing field `openLastClip`");
  // Two members are missing here and the message names the first in member order.
  EXPECT_EQ(fault_of<HotkeySettings>(R"({"saveReplay":"a","toggleSession":"c"})"), "missing field `bookmark`");
  // The repeat is reported although both values are equal and other members are missing as well.
  EXPECT_EQ(fault_of<HotkeySettings>(R"({"saveReplay":"a","bookmark":"b","bookmark":"b"})"),
            "duplicate field `bookmark`");
  // The message counts all six members, although four elements are enough to read.
  EXPECT_EQ(fault_of<HotkeySettings>(R"(["a","b","c"])"),
            "invalid length 3, expected struct HotkeySettings with 6 elements");
  // Seven elements are one too many. Only the failure is checked here and below, not the wording.
  EXPECT_NE(fault_of<HotkeySettings>(R"(["a","b","c","d",null,null,null])"), "<read>");
  EXPECT_NE(fault_of<HotkeySettings>(R"({"saveReplay":1,"bookmark":"b","toggleSession":"c","openLastClip":"d"})"),
            "<read>");
}

TEST(HotkeySettingsJson, BindingSet) {
  // Leaves out `conflicts` and `owners`, and the first binding has no `params`, so all three
  // defaults are covered by one text.
  auto set = json::from_json<HotkeyBindings>(
      R"({"actions":[{"action":"saveReplay","bindings":[)"
      R"({"input":{"type":"keyboard","modifiers":["alt"],"key":"F10"},"trigger":{"type":"press"}},)"
      R"({"input":{"type":"mouse","button":"forward","modifiers":[]},"trigger":{"type":"hold","ms":300},)"
      R"("params":{"action":"saveReplay","length":{"type":"seconds","seconds":45}}}]}]})");
  ASSERT_TRUE(set) << set.error().display();
  EXPECT_TRUE(set->conflicts.empty());
  EXPECT_TRUE(set->owners.empty());
  ASSERT_EQ(set->actions.size(), 1u);
  ASSERT_EQ(set->actions[0].bindings.size(), 2u);
  EXPECT_FALSE(set->actions[0].bindings[0].params);
  EXPECT_EQ(set->actions[0].bindings[1].params, HotkeyParams(SaveReplayParams{ReplaySeconds{45}}));
  // Written back: conflicts always, owners and absent params left out.
  EXPECT_EQ(json::to_json(*set),
            R"({"actions":[{"action":"saveReplay","bindings":[)"
            R"({"input":{"type":"keyboard","modifiers":["alt"],"key":"F10"},"trigger":{"type":"press"}},)"
            R"({"input":{"type":"mouse","button":"forward","modifiers":[]},"trigger":{"type":"hold","ms":300},)"
            R"("params":{"action":"saveReplay","length":{"type":"seconds","seconds":45}}}]}],"conflicts":[]})");

  // Of the three lists only `actions` is required.
  EXPECT_EQ(fault_of<HotkeyBindings>(R"({"conflicts":[]})"), "missing field `actions`");
  EXPECT_EQ(fault_of<HotkeyBinding>(R"({"input":{"type":"controller","buttons":["a"]}})"),
            "missing field `trigger`");
  // In array form a binding may end after its trigger, and a set after its actions.
  auto short_binding = json::from_json<HotkeyBinding>(R"([{"type":"controller","buttons":["a"]},{"type":"press"}])");
  ASSERT_TRUE(short_binding) << short_binding.error().display();
  auto short_set = json::from_json<HotkeyBindings>(R"([[]])");
  ASSERT_TRUE(short_set) << short_set.error().display();
}

TEST(HotkeySettingsJson, ScanFindingsRoundTrip) {
  const HotkeyBinding binding{KeyboardInput{{KeyModifier::win}, "G"}, HotkeyTrigger::Press{}, std::nullopt};
  // Starts with an empty set, because the lines below write through `s.bindings` and need a value
  // there.
  HotkeySettings s{"Alt+F10", "Alt+F8", "Alt+F9", "Alt+F7", "Ctrl+M", HotkeyBindings{}};
  s.bindings->actions = {{HotkeyAction::save_replay, {binding}}};
  s.bindings->conflicts = {{HotkeyAction::save_replay, binding, AppConflict{"Game Bar"}}};
  s.bindings->owners = {{"Game Bar", true, ShortcutOwnerState::enabled, {{binding.input, "record that", true}}}};
  const std::string text = json::to_json(s);
  // Looks only at the start of the owners list in the text; the rest is covered by reading it back
  // and comparing the whole settings.
  EXPECT_NE(text.find(R"("owners":[{"name":"Game Bar","system":true,"state":"enabled","shortcuts":[)"),
            std::string::npos)
      << text;
  auto back = json::from_json<HotkeySettings>(text);
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back, s);
}

}  // namespace
}  // namespace ovist_protocol::hotkeys
