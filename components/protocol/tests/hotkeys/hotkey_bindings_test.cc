// The check of an explicit binding list, and the bindings derived from combination texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/hotkeys/hotkey_settings.h"
#include "protocol/hotkeys/save_length.h"

namespace ovist_protocol::hotkeys {
namespace {

// The bindings of the first entry for `action`; empty when it has none.
std::vector<HotkeyBinding> bindings_of(const std::vector<ActionBindings>& list, HotkeyAction action) {
  // The first match ends the search, so a later entry for the same action is not seen. An entry
  // without bindings gives the same empty result as no entry.
  for (const ActionBindings& entry : list)
    if (entry.action == action) return entry.bindings;
  return {};
}

using A = HotkeyAction;
using M = KeyModifier;

HotkeyBinding press(std::vector<KeyModifier> modifiers, std::string key) {
  return {KeyboardInput{std::move(modifiers), std::move(key)}, HotkeyTrigger::Press{}, std::nullopt};
}

// Works on its own copy, so the caller's binding keeps its parameters. They are those of a replay
// save whatever action the binding is later listed under, which lets the tests provoke the
// mismatch on Bookmark.
HotkeyBinding with_seconds(HotkeyBinding b, std::uint32_t seconds) {
  b.params = HotkeyParams(SaveReplayParams{ReplaySeconds{seconds}});
  return b;
}

// Keeps the order validate reports in, so a comparison covers the number and order of the problems
// as well as their wording.
std::vector<std::string> texts_of(const std::vector<ActionBindings>& actions) {
  std::vector<std::string> out;
  for (const BindingProblem& p : HotkeyBindings::validate(actions)) out.push_back(p.text());
  return out;
}

using Texts = std::vector<std::string>;

TEST(BindingCheck, SoundListsPass) {
  // Shares Alt+F10 with the save bindings below but is held rather than pressed, so it does not
  // count as the same input bound twice.
  HotkeyBinding held = press({M::alt}, "F10");
  held.trigger = HoldTrigger{500};
  HotkeyBinding mouse{MouseInput{MouseButton::back, {}}, HotkeyTrigger::Press{}, std::nullopt};
  // One input twice under one action, and one input under two triggers, are no problem.
  EXPECT_EQ(texts_of({{A::save_replay, {with_seconds(press({M::alt}, "F10"), 30), press({M::alt}, "f10")}},
                      {A::bookmark, {held, mouse}},
                      {A::mute_mic, {}}}),
            Texts{});
}

TEST(BindingCheck, EachProblem) {
  // Only the repeated action is a problem; entries with no bindings are accepted.
  EXPECT_EQ(texts_of({{A::save_replay, {}}, {A::bookmark, {}}, {A::save_replay, {}}}),
            Texts{"SaveReplay is listed twice"});
  // Inputs are compared in normal form: neither the order of the modifiers nor "KeyA" for "A"
  // hides the clash.
  EXPECT_EQ(texts_of({{A::save_replay, {press({M::ctrl, M::shift}, "A")}},
                      {A::bookmark, {press({M::shift, M::ctrl}, "KeyA")}}}),
            Texts{"the same input is bound to both SaveReplay and Bookmark"});
  EXPECT_EQ(texts_of({{A::bookmark, {with_seconds(press({M::alt}, "F8"), 10)}}}),
            Texts{"Bookmark can't take parameters of SaveReplay"});

  // Four ways to be incomplete: a hold of 0 ms, a controller input without buttons, a blank key
  // and a save length of 0 seconds. Each is listed alone, so exactly one problem is expected.
  HotkeyBinding zero_hold = press({M::alt}, "F9");
  zero_hold.trigger = HoldTrigger{0};
  HotkeyBinding no_buttons{ControllerInput{}, HotkeyTrigger::Press{}, std::nullopt};
  const std::vector<HotkeyBinding> incomplete[] = {
      {with_seconds(press({M::alt}, "F10"), 0)}, {press({M::ctrl}, "  ")}, {no_buttons}, {zero_hold}};
  for (const auto& bindings : incomplete)
    EXPECT_EQ(texts_of({{A::save_replay, bindings}}), Texts{"a binding of SaveReplay is incomplete"});
}

TEST(BindingCheck, EveryProblemInOrderWithItsParts) {
  // This one binding raises three problems once it is listed under Bookmark: a length of zero,
  // parameters of another action, and an input that SaveReplay already has.
  HotkeyBinding later = with_seconds(press({M::alt}, "F10"), 0);
  auto problems = HotkeyBindings::validate({{A::save_replay, {press({M::alt}, "F10")}},
                                            {A::toggle_session, {}},
                                            {A::bookmark, {later}},
                                            {A::toggle_session, {}}});
  ASSERT_EQ(problems.size(), 4u);
  // The problems of a single binding come in a fixed order: incomplete, then parameters, then
  // duplicate input.
  EXPECT_EQ(problems[0], (BindingProblem{BindingProblem::Incomplete{A::bookmark}}));
  EXPECT_EQ(problems[1], (BindingProblem{BindingProblem::UnexpectedParams{A::bookmark}}));
  // Carries the later binding whole, then the action that had the input first, then the action
  // that repeats it.
  EXPECT_EQ(problems[2], (BindingProblem{BindingProblem::DuplicateInput{later, A::save_replay, A::bookmark}}));
  EXPECT_EQ(problems[3], (BindingProblem{BindingProblem::ListedTwice{A::toggle_session}}));
}

TEST(BindingCheck, DuplicateNamesTheOldestOtherAction) {
  // Three actions on Alt+F1 give two problems, not three: each later action is paired with the
  // first holder, so Bookmark and OpenLastClip are never paired with each other.
  EXPECT_EQ(texts_of({{A::save_replay, {press({M::alt}, "F1")}},
                      {A::bookmark, {press({M::alt}, "F1")}},
                      {A::open_last_clip, {press({M::alt}, "F1")}}}),
            (Texts{"the same input is bound to both SaveReplay and Bookmark",
                   "the same input is bound to both SaveReplay and OpenLastClip"}));
}

// The texts go by position: save, bookmark, session, last clip. The two empty values are the mute
// text and the explicit binding set, so bindings are derived from the texts.
HotkeySettings default_texts() { return {"Alt+F10", "Alt+F8", "Alt+F9", "Alt+F7", std::nullopt, std::nullopt}; }

TEST(DerivedBindings, DefaultsAreFourAltPresses) {
  // The argument is the push-to-talk key. Without it and without a mute text, only the four texts
  // give entries, in the order of the settings' members.
  HotkeyBindings set = default_texts().effective_bindings(std::nullopt);
  const HotkeyBindings expected{{{A::save_replay, {press({M::alt}, "F10")}},
                                 {A::bookmark, {press({M::alt}, "F8")}},
                                 {A::toggle_session, {press({M::alt}, "F9")}},
                                 {A::open_last_clip, {press({M::alt}, "F7")}}},
                                {},
                                {}};
  EXPECT_EQ(set, expected);
}

TEST(DerivedBindings, TheDefaultSaveBindingKeepsTheDefaultSaveLengthAndParametersWin) {
  // The default save binding has no parameters; what it saves is the settings' default save,
  // "Last 30 seconds", not the whole buffer.
  const auto save = bindings_of(default_texts().effective_bindings(std::nullopt).actions, A::save_replay);
  // Stops the test before save[0] would read past the end of an empty list.
  ASSERT_EQ(save.size(), 1u);
  EXPECT_EQ(save_length(save[0].params), ReplayLength{ReplaySeconds{30}});
  EXPECT_EQ(kDefaultSaveSeconds, 30u);
  // A length given in the parameters is used as it stands, so 60 seconds and the whole buffer both
  // override the default of 30.
  EXPECT_EQ(save_length(HotkeyParams{SaveReplayParams{ReplayLength{ReplaySeconds{60}}}}), ReplayLength{ReplaySeconds{60}});
  EXPECT_EQ(save_length(HotkeyParams{SaveReplayParams{ReplayLength{ReplayLength::WholeBuffer{}}}}),
            ReplayLength{ReplayLength::WholeBuffer{}});
}

TEST(DerivedBindings, MuteAndPushToTalkComeLast) {
  HotkeySettings s = default_texts();
  s.toggle_mute = "Ctrl+M";
  // Four texts, then mute at index 4 and push-to-talk at index 5. The key is given as "CapsLock"
  // and stored under its canonical name.
  HotkeyBindings set = s.default_bindings(std::string("CapsLock"));
  ASSERT_EQ(set.actions.size(), 6u);
  EXPECT_EQ(set.actions[4], (ActionBindings{A::mute_mic, {press({M::ctrl}, "M")}}));
  EXPECT_EQ(set.actions[5], (ActionBindings{A::push_to_talk, {press({}, "CAPSLOCK")}}));

  // A text that binds nothing drops its action alone.
  s.toggle_mute = "Ctrl+";
  // "Ctrl+" has no key and "Hyper" is no modifier. Of the five texts two bind nothing, and with no
  // push-to-talk key three entries are left, still in order.
  s.bookmark = "Hyper+B";
  set = s.default_bindings(std::nullopt);
  ASSERT_EQ(set.actions.size(), 3u);
  EXPECT_EQ(set.actions[0].action, A::save_replay);
  EXPECT_EQ(set.actions[1].action, A::toggle_session);
  EXPECT_EQ(set.actions[2].action, A::open_last_clip);
}

TEST(DerivedBindings, ExplicitSetWinsOverTexts) {
  HotkeySettings s = default_texts();
  HotkeyBindings explicit_set{{{A::copy_for_discord, {press({M::win}, "D")}}},
                              {HotkeyConflict{A::copy_for_discord, press({M::win}, "D"), SystemConflict{"Windows"}}},
                              {}};
  s.bindings = explicit_set;
  s.save_replay = "Ctrl+S";
  // The explicit set comes back whole, conflicts included, and the push-to-talk key passed here
  // adds nothing to it.
  EXPECT_EQ(s.effective_bindings(std::string("V")), explicit_set);
  // default_bindings looks past the explicit set and derives from the texts, so the changed save
  // text shows here.
  EXPECT_EQ(s.default_bindings(std::nullopt).actions.front(), (ActionBindings{A::save_replay, {press({M::ctrl}, "S")}}));
}

TEST(DerivedBindings, FindTakesTheFirstEntry) {
  const std::vector<ActionBindings> list{{A::bookmark, {press({}, "B")}}, {A::bookmark, {press({}, "C")}}};
  EXPECT_EQ(bindings_of(list, A::bookmark), std::vector{press({}, "B")});
  EXPECT_TRUE(bindings_of(list, A::mute_mic).empty());
}

}  // namespace
}  // namespace ovist_protocol::hotkeys
