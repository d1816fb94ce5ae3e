// The shortcut-conflict scan over a fake system view, and the catalogue.
#include <gtest/gtest.h>

#include <map>

#include "input/matcher.h"
#include "input/scan.h"
#include "protocol/json.h"

namespace ovist_input {
namespace {

namespace hk = ovist_protocol::hotkeys;
using KM = KeyModifier;
using O = ShortcutOwnerKind;
using hk::ControllerButton;

// A Windows PC unless told: the catalogue's own owners are Windows' shell and Game Bar.
class FakeSystem final : public ShortcutSystem {
 public:
  ShortcutPlatform system = ShortcutPlatform::windows;
  // Unset means the system gives no process list at all, which differs from an empty list saying
  // that nothing runs. The tests using this class set it, so that programs not named there count
  // as absent.
  std::optional<std::vector<std::string>> running;
  std::vector<OverlayShortcutSettings> settings;
  std::map<std::string, hk::ConflictReason> taken;  // by key name
  int probes = 0;
  ShortcutPlatform platform() const override { return system; }
  std::optional<std::vector<std::string>> running_process_names() override { return running; }
  std::vector<OverlayShortcutSettings> read_overlay_shortcuts() override { return settings; }
  // Answers by key name alone and ignores the modifiers, so one entry in taken covers each chord
  // on that key. The count goes up before the lookup, which makes probes of free chords count too;
  // nullopt means free.
  std::optional<hk::ConflictReason> probe_hotkey_free(const Chord& chord) override {
    ++probes;
    auto it = taken.find(key_name(chord.key));
    if (it == taken.end()) return std::nullopt;
    return it->second;
  }
};

// Keeps the modifiers and the key text exactly as given, with no sorting or trimming, because the
// tests check that the scan handles odd spellings and hands them back.
hk::HotkeyBinding scan_key(std::vector<KM> mods, std::string k) {
  return {hk::HotkeyInput{hk::KeyboardInput{std::move(mods), std::move(k)}}, hk::HotkeyTrigger::Press{}, std::nullopt};
}
hk::HotkeyBinding scan_pad(std::vector<ControllerButton> b) {
  return {hk::HotkeyInput{hk::ControllerInput{std::move(b)}}, hk::HotkeyTrigger::Press{}, std::nullopt};
}
std::string json(const hk::ConflictReason& r) { return ovist_protocol::json::to_json(r); }

std::vector<std::string> reasons(const ScanResult& r) {
  std::vector<std::string> out;
  for (const auto& c : r.conflicts) out.push_back(json(c.reason));
  return out;
}

TEST(Scan, TheEmptyViewListsEveryOwnerUnknownWithItsDefaultsAndProbesNothing) {
  EmptyShortcutSystem empty(ShortcutPlatform::windows);
  const auto r = scan_hotkey_conflicts({{hk::HotkeyAction::save_replay, {scan_key({KM::alt}, "F10")}},
                                        {hk::HotkeyAction::bookmark, {scan_key({KM::ctrl}, "K")}}},
                                       empty);
  ASSERT_EQ(r.owners.size(), 6u);
  const char* names[] = {"Windows", "Xbox Game Bar", "NVIDIA overlay", "AMD Adrenalin", "Discord", "Steam overlay"};
  // Rows per owner in the order of names: 25 + 7 + 8 + 5 + 3 + 2 = 50, the size the catalogue test
  // at the end expects. A new catalogue row changes both places.
  const std::size_t rows[] = {25, 7, 8, 5, 3, 2};
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(r.owners[i].name, names[i]);
    EXPECT_EQ(r.owners[i].state, hk::ShortcutOwnerState::unknown);
    EXPECT_EQ(r.owners[i].system, i < 2);
    EXPECT_EQ(r.owners[i].shortcuts.size(), rows[i]) << names[i];
    // No settings were read, so the rows are the built-in defaults and none may be marked as
    // configured.
    for (const auto& s : r.owners[i].shortcuts) EXPECT_FALSE(s.configured);
  }
  // An owner in the unknown state still conflicts: Alt+F10 is among the NVIDIA defaults. Ctrl+K
  // belongs to no listed owner and gives no reason.
  EXPECT_EQ(reasons(r), (std::vector<std::string>{R"({"type":"app","name":"NVIDIA overlay"})"}));
  EXPECT_EQ(r.conflicts[0].action, hk::HotkeyAction::save_replay);
}

TEST(Scan, UnusableInputsGetTheirFixedReasons) {
  FakeSystem sys;
  // An empty list, not an unset one: the view knows that none of the programs run.
  sys.running = std::vector<std::string>{};
  // An unknown key is named as each binding spells it, however the service would write it.
  const auto r = scan_hotkey_conflicts({{hk::HotkeyAction::save_replay, {scan_key({}, "foo"), scan_key({KM::ctrl}, "NotAKey")}},
                                        {hk::HotkeyAction::bookmark, {scan_pad({ControllerButton::guide, ControllerButton::a})}},
                                        {hk::HotkeyAction::mute_mic, {scan_key({KM::ctrl}, "shift"), scan_key({KM::ctrl}, "ShiftLeft"),
                                                                      scan_key({KM::ctrl}, "  "), scan_key({}, "Foo")}}},
                                       sys);
  // Seven bindings give four reasons. The two modifier keys and the blank key are passed over
  // without one, while foo and Foo are reported separately, each in its own spelling.
  EXPECT_EQ(reasons(r), (std::vector<std::string>{
                            R"({"type":"unavailable","detail":"foo is not a key Halvane can listen to"})",
                            R"({"type":"unavailable","detail":"NotAKey is not a key Halvane can listen to"})",
                            R"({"type":"unavailable","detail":"The Guide and Share buttons can't be read through XInput"})",
                            R"({"type":"unavailable","detail":"Foo is not a key Halvane can listen to"})",
                        }));
  // None of these bindings may reach the system: a chord that can't be used has nothing to try.
  EXPECT_EQ(sys.probes, 0);
}

TEST(Scan, AChordOfTwoActiveOwnersGivesBothInOwnerOrder) {
  FakeSystem sys;
  // The second name is in mixed case and still has to be recognised as the AMD program.
  sys.running = std::vector<std::string>{"NVIDIA Share.exe", "radeonsoftware.EXE"};
  const auto r = scan_hotkey_conflicts({{hk::HotkeyAction::save_replay, {scan_key({KM::alt}, "r")}}}, sys);
  // Both owners hold Alt+R and both run, so one binding gives two conflicts, in the order of the
  // owners and not of the process list.
  EXPECT_EQ(reasons(r), (std::vector<std::string>{R"({"type":"app","name":"NVIDIA overlay"})",
                                                  R"({"type":"app","name":"AMD Adrenalin"})"}));
  // Known programs: Windows and Game Bar run, the two programs run, Discord and Steam are absent.
  ASSERT_EQ(r.owners.size(), 4u);
  EXPECT_EQ(r.owners[0].state, hk::ShortcutOwnerState::running);
  EXPECT_EQ(r.owners[2].name, "NVIDIA overlay");
  // A chord that an active owner holds is already explained, so it isn't tried on the system as
  // well.
  EXPECT_EQ(sys.probes, 0);
}

TEST(Scan, OwnersStatesFollowTheirSettingsAndProgramsAndInstalledOnesConflictWithNothing) {
  FakeSystem sys;
  sys.running = std::vector<std::string>{"Discord.exe"};
  // Three ways a setting decides the state when the program isn't running: off and unknown both
  // leave the owner installed, and on makes it enabled. AMD has neither a setting nor a process
  // and is left out of the list.
  sys.settings = {{O::XboxGameBar, Enabled::off, {}},
                  {O::NvidiaOverlay, Enabled::unknown, {}},
                  {O::SteamOverlay, Enabled::on, {}}};
  const auto r = scan_hotkey_conflicts({{hk::HotkeyAction::save_replay, {scan_key({KM::alt}, "F10")}},
                                        {hk::HotkeyAction::bookmark, {scan_key({KM::win}, "G")}},
                                        {hk::HotkeyAction::mute_mic, {scan_key({KM::ctrl, KM::shift}, "M")}}},
                                       sys);
  std::vector<std::pair<std::string, hk::ShortcutOwnerState>> states;
  for (const auto& o : r.owners) states.emplace_back(o.name, o.state);
  using S = hk::ShortcutOwnerState;
  EXPECT_EQ(states, (std::vector<std::pair<std::string, S>>{{"Windows", S::running},
                                                            {"Xbox Game Bar", S::installed},
                                                            {"NVIDIA overlay", S::installed},
                                                            {"Discord", S::running},
                                                            {"Steam overlay", S::enabled}}));
  // Of the three chords just Ctrl+Shift+M meets an owner that is active. The Game Bar and NVIDIA
  // are merely installed, so their chords raise nothing.
  EXPECT_EQ(reasons(r), (std::vector<std::string>{R"({"type":"app","name":"Discord"})"}));
  EXPECT_EQ(sys.probes, 2);  // alt+F10 and win+G meet only installed owners
}

TEST(Scan, ConfiguredChordsReplaceDefaultsAndUnusableOnesRemoveTheRow) {
  FakeSystem sys;
  sys.running = std::vector<std::string>{};
  const Chord alt_f11{modifier_bit(KM::alt), KeyCode::function(11)};
  // A setting with a chord replaces the default of its row, and one with nullopt takes the row
  // away.
  sys.settings = {{O::NvidiaOverlay, Enabled::on, {{"DVRHKey", alt_f11}, {"ManualHKey", std::nullopt}}}};
  const auto r = scan_hotkey_conflicts({{hk::HotkeyAction::save_replay, {scan_key({KM::alt}, "F11"), scan_key({KM::alt}, "F10")}}},
                                       sys);
  ASSERT_EQ(r.owners.size(), 3u);
  const auto& nvidia = r.owners[2];
  EXPECT_EQ(nvidia.state, hk::ShortcutOwnerState::enabled);
  // The eight NVIDIA defaults less the row removed by nullopt.
  ASSERT_EQ(nvidia.shortcuts.size(), 7u);
  EXPECT_EQ(nvidia.shortcuts[1].function, "save instant replay");
  EXPECT_TRUE(nvidia.shortcuts[1].configured);
  EXPECT_EQ(nvidia.shortcuts[1].input, (hk::HotkeyInput{hk::KeyboardInput{{KM::alt}, "F11"}}));
  // Alt+F10 conflicts in the test with the empty view, but here the configured chords have
  // replaced that default, so Alt+F11 is the one reported.
  EXPECT_EQ(reasons(r), (std::vector<std::string>{R"({"type":"app","name":"NVIDIA overlay"})"}));
  EXPECT_EQ(r.conflicts[0].binding, scan_key({KM::alt}, "F11"));
}

TEST(Scan, OneChordUnderTwoActionsIsProbedOnceAndGetsTheSameReasons) {
  FakeSystem sys;
  sys.running = std::vector<std::string>{};
  // Stored under the name key_name gives, since the fake looks it up that way and not by the text
  // of a binding.
  sys.taken.emplace("F5", hk::ConflictReason{hk::UnavailableConflict{"Taken by another app"}});
  // The second binding repeats Ctrl, changes the order of the modifiers and pads a lower-case key.
  // All of that reduces to the same chord as the first.
  const auto r = scan_hotkey_conflicts({{hk::HotkeyAction::save_replay, {scan_key({KM::ctrl, KM::shift}, "F5")}},
                                        {hk::HotkeyAction::bookmark, {scan_key({KM::shift, KM::ctrl, KM::ctrl}, " f5 ")}}},
                                       sys);
  // The answer for a chord is reused for the second action, so the system is asked once and the
  // two reasons can't differ.
  EXPECT_EQ(sys.probes, 1);
  ASSERT_EQ(r.conflicts.size(), 2u);
  EXPECT_EQ(r.conflicts[1].action, hk::HotkeyAction::bookmark);
  // The conflict carries the binding as it was written, not the reduced chord, so a caller can
  // match it to its own entry.
  EXPECT_EQ(r.conflicts[1].binding, scan_key({KM::shift, KM::ctrl, KM::ctrl}, " f5 "));
  EXPECT_EQ(json(r.conflicts[1].reason), R"({"type":"unavailable","detail":"Taken by another app"})");
}

TEST(Scan, ShiftAltTabMeetsWindowsButAddedShiftMakesAnotherChord) {
  EmptyShortcutSystem empty(ShortcutPlatform::windows);
  const auto r = scan_hotkey_conflicts({{hk::HotkeyAction::save_replay, {scan_key({KM::shift, KM::alt}, "Tab")}},
                                        {hk::HotkeyAction::bookmark, {scan_key({KM::alt, KM::ctrl}, "Tab")}}},
                                       empty);
  // Modifiers have to match an owner's chord exactly, unlike in the matcher, where an extra held
  // modifier does no harm. Shift+Alt+Tab is reported and Ctrl+Alt+Tab is not. Windows gives a
  // reason of type system, where the overlay programs give app.
  EXPECT_EQ(reasons(r), (std::vector<std::string>{R"({"type":"system","owner":"Windows"})"}));
}

TEST(Scan, OffWindowsNeitherWindowsNorGameBarOwnsAChordOrIsListed) {
  // Win+D and Shift+Alt+Tab are Windows', Win+G and Win+Alt+R the Game Bar's; Alt+Z NVIDIA's.
  const std::vector<hk::ActionBindings> actions = {{hk::HotkeyAction::save_replay, {scan_key({KM::win}, "D"), scan_key({KM::shift, KM::alt}, "Tab")}},
                                                   {hk::HotkeyAction::bookmark, {scan_key({KM::win}, "G"), scan_key({KM::win, KM::alt}, "R")}},
                                                   {hk::HotkeyAction::mute_mic, {scan_key({KM::alt}, "Z")}}};
  FakeSystem sys;
  // Off Windows the first two owners drop out together with their chords, although the same
  // catalogue is used.
  sys.system = ShortcutPlatform::other;
  sys.running = std::vector<std::string>{"NVIDIA Share.exe"};
  const auto r = scan_hotkey_conflicts(actions, sys);
  EXPECT_EQ(reasons(r), (std::vector<std::string>{R"({"type":"app","name":"NVIDIA overlay"})"}));
  std::vector<std::string> names;
  for (const auto& o : r.owners) names.push_back(o.name);
  EXPECT_EQ(names, (std::vector<std::string>{"NVIDIA overlay"}));
  // The chords no owner holds are tried on the system itself.
  EXPECT_EQ(sys.probes, 4);

  // Built without a platform, this view counts as not being Windows: the six owners of the first
  // test shrink to the four programs.
  EmptyShortcutSystem empty;
  const auto unknown = scan_hotkey_conflicts(actions, empty);
  for (const auto& o : unknown.owners) EXPECT_FALSE(o.system) << o.name;
  EXPECT_EQ(unknown.owners.size(), 4u);
  for (const auto& c : unknown.conflicts) EXPECT_NE(json(c.reason), R"({"type":"system","owner":"Windows"})");
}

TEST(Scan, EveryCatalogueKeyReadsAsAKey) {
  const auto& rows = shortcut_catalogue();
  ASSERT_EQ(rows.size(), 50u);
  for (const auto& row : rows) {
    auto token = parse_key_token(row.key);
    ASSERT_TRUE(token) << row.key;
    // A token that parses may still be something other than a key code, so the check above isn't
    // enough; a row with such a key could not match a chord.
    EXPECT_TRUE(std::holds_alternative<KeyCode>(*token)) << row.key;
  }
}

}  // namespace
}  // namespace ovist_input
