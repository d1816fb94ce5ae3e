// Keeping the hotkey texts and the explicit binding set of a PC document in step.
#include <gtest/gtest.h>

#include "protocol/hotkeys/key_combo.h"
#include "protocol/settings/hotkey_merge.h"
#include "protocol/settings/validation.h"
#include "settings_fixture.h"

namespace ovist_protocol::settings::testing {
namespace {

using hotkeys::ActionBindings;
using hotkeys::HotkeyAction;
using hotkeys::HotkeyBinding;
using hotkeys::HotkeyBindings;
using hotkeys::HotkeyTrigger;
using hotkeys::KeyboardInput;
using hotkeys::KeyModifier;

// Modifiers and key go in exactly as given, without sorting or trimming, so a test can also hand
// over untidy input.
HotkeyBinding press(std::vector<KeyModifier> mods, std::string key,
                    std::optional<hotkeys::HotkeyParams> params = std::nullopt) {
  return HotkeyBinding{hotkeys::HotkeyInput{KeyboardInput{std::move(mods), std::move(key)}},
                       HotkeyTrigger{HotkeyTrigger::Press{}}, std::move(params)};
}

hotkeys::HotkeyParams replay_seconds(std::uint32_t s) {
  return hotkeys::HotkeyParams{hotkeys::SaveReplayParams{hotkeys::ReplayLength{hotkeys::ReplaySeconds{s}}}};
}

// Gives the first entry for the action, or null when there is none. The pointer refers into
// `b.actions` and is good only while that vector is left alone.
const ActionBindings* entry(const HotkeyBindings& b, HotkeyAction action) {
  for (const ActionBindings& a : b.actions)
    if (a.action == action) return &a;
  return nullptr;
}

PcSettings default_pc() { return default_scopes("/data/lib").pc; }

TEST(HotkeyMerge, WithoutPreviousDerivesTheSetFromTheTexts) {
  PcSettings pc = default_pc();
  pc.hotkeys.toggle_session = "Alt + F11";
  merge_hotkey_settings(pc, nullptr);
  ASSERT_TRUE(pc.hotkeys.bindings);
  const HotkeyBindings& b = *pc.hotkeys.bindings;
  // One entry for each of the four hotkeys that have a text. Mute and push-to-talk are optional
  // and empty by default, so they add none.
  ASSERT_EQ(b.actions.size(), 4U);
  EXPECT_EQ(b.actions[0].action, HotkeyAction::save_replay);
  EXPECT_EQ(b.actions[0].bindings, std::vector<HotkeyBinding>{press({KeyModifier::alt}, "F10")});
  // One grammar: the text with blanks passes validation and binds Alt+F11.
  EXPECT_EQ(entry(b, HotkeyAction::toggle_session)->bindings,
            std::vector<HotkeyBinding>{press({KeyModifier::alt}, "F11")});
  EXPECT_EQ(pc.hotkeys.toggle_session, "Alt + F11");
  // Validation looks at the combined settings, so the PC part is joined with a default account
  // part.
  Settings view = Settings::from_scopes(pc, default_scopes("/data/lib").account);
  EXPECT_TRUE(validate(view).has_value());
}

TEST(HotkeyMerge, ChangedTextKeepsTheReplacedBindingsParameters) {
  PcSettings previous = default_pc();
  HotkeyBindings set = previous.hotkeys.default_bindings(std::nullopt);
  // Two bindings for one action: a key press with its own replay length, and a mouse button that
  // no hotkey text describes. The merge has to keep both facts although only the text changes.
  set.actions[0].bindings = {press({KeyModifier::alt}, "F10", replay_seconds(30)),
                             HotkeyBinding{hotkeys::HotkeyInput{hotkeys::MouseInput{hotkeys::MouseButton::back, {}}},
                                           HotkeyTrigger{HotkeyTrigger::Press{}}, std::nullopt}};
  set.conflicts.push_back(hotkeys::HotkeyConflict{HotkeyAction::bookmark, press({KeyModifier::alt}, "F8"),
                                                  hotkeys::ConflictReason{hotkeys::AppConflict{"Overlay"}}});
  previous.hotkeys.bindings = set;

  // The copy carries the same binding set as `previous`, so the text is the only difference and
  // decides the outcome.
  PcSettings incoming = previous;
  incoming.hotkeys.save_replay = "ctrl+shift+s";
  merge_hotkey_settings(incoming, &previous);

  const HotkeyBindings& b = *incoming.hotkeys.bindings;
  const ActionBindings* save = entry(b, HotkeyAction::save_replay);
  ASSERT_NE(save, nullptr);
  ASSERT_EQ(save->bindings.size(), 2U);
  // The new key takes the place of the old press binding and inherits its 30 seconds; the mouse
  // binding stays second.
  EXPECT_EQ(save->bindings[0], press({KeyModifier::ctrl, KeyModifier::shift}, "S", replay_seconds(30)));
  EXPECT_TRUE(save->bindings[1].input.is<hotkeys::MouseInput>());
  // The text already binds the first press binding, so it stays as written.
  EXPECT_EQ(incoming.hotkeys.save_replay, "ctrl+shift+s");
  // The recorded conflict described the earlier set, so it is dropped once the bindings change.
  EXPECT_TRUE(b.conflicts.empty());
  EXPECT_TRUE(b.owners.empty());
}

TEST(HotkeyMerge, BindingsSentWithOtherActionsAreTakenAndTheTextsFollow) {
  PcSettings previous = default_pc();
  merge_hotkey_settings(previous, nullptr);

  PcSettings incoming = previous;
  HotkeyBindings sent = *previous.hotkeys.bindings;
  // Here the set differs from the previous one while the texts do not, so the set wins. The
  // repeated Shift, the modifier order and the blanks around the key are tidied only in the text,
  // which becomes `Ctrl+Shift+f1`. The key keeps its case, and the bindings stay as sent.
  sent.actions[0].bindings = {press({KeyModifier::shift, KeyModifier::ctrl, KeyModifier::shift}, " f1 ")};
  sent.actions.push_back(ActionBindings{HotkeyAction::push_to_talk, {press({}, "V")}});
  incoming.hotkeys.bindings = sent;
  merge_hotkey_settings(incoming, &previous);

  EXPECT_EQ(incoming.hotkeys.bindings->actions, sent.actions);
  EXPECT_EQ(incoming.hotkeys.save_replay, "Ctrl+Shift+f1");
  // Push-to-talk keeps its text with the audio settings, so the merge writes outside the hotkey
  // section too.
  EXPECT_EQ(incoming.audio.push_to_talk, "V");
  EXPECT_EQ(incoming.hotkeys.bookmark, "Alt+F8");
  EXPECT_FALSE(incoming.hotkeys.toggle_mute);
}

TEST(HotkeyMerge, RemovedOptionalTextDropsItsBinding) {
  PcSettings previous = default_pc();
  previous.hotkeys.toggle_mute = "Alt+M";
  merge_hotkey_settings(previous, nullptr);
  ASSERT_NE(entry(*previous.hotkeys.bindings, HotkeyAction::mute_mic), nullptr);

  PcSettings incoming = previous;
  // The `toggle_mute` text belongs to the `mute_mic` action. Clearing it empties that entry's
  // bindings but leaves the entry in place, while the new push-to-talk text gets an entry appended
  // at the end.
  incoming.hotkeys.toggle_mute.reset();
  incoming.audio.push_to_talk = "Ctrl+T";
  merge_hotkey_settings(incoming, &previous);

  const HotkeyBindings& b = *incoming.hotkeys.bindings;
  EXPECT_TRUE(entry(b, HotkeyAction::mute_mic)->bindings.empty());
  EXPECT_FALSE(incoming.hotkeys.toggle_mute);
  EXPECT_EQ(b.actions.back().action, HotkeyAction::push_to_talk);
  EXPECT_EQ(b.actions.back().bindings, std::vector<HotkeyBinding>{press({KeyModifier::ctrl}, "T")});
  EXPECT_EQ(incoming.audio.push_to_talk, "Ctrl+T");
}

// Merging a document with an equal previous one must change nothing, neither texts nor bindings.
// The first merge is needed because the defaults have no binding set yet.
TEST(HotkeyMerge, UnchangedDocumentIsStable) {
  PcSettings previous = default_pc();
  merge_hotkey_settings(previous, nullptr);
  PcSettings incoming = previous;
  merge_hotkey_settings(incoming, &previous);
  EXPECT_EQ(incoming, previous);
}

}  // namespace
}  // namespace ovist_protocol::settings::testing
