// The live sources' decoding: Game Bar and NVIDIA values over a registry twin, Steam's
// localconfig.vdf, the running programs of a /proc folder, and the words of a refused grab.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <utility>

#include "input/live_shortcuts.h"
#include "input/matcher.h"
#include "protocol/json.h"
#include "support/temp_dir.h"

namespace ovist_input {
namespace {

using KM = KeyModifier;

// Stands in for the Windows registry. The root is ignored, so a test can't tell a read under one
// root from a read under another.
class MapRegistry final : public Registry {
 public:
  std::map<std::string, RegistryValue> values;  // "subkey|name"
  std::vector<std::string> keys;
  // A missing value comes back as a default RegistryValue, the same as any other absent setting,
  // and not as an error.
  RegistryValue read(RegistryRoot, std::string_view subkey, std::string_view name) override {
    auto it = values.find(std::string(subkey) + "|" + std::string(name));
    return it == values.end() ? RegistryValue{} : it->second;
  }
  // Looks at keys alone, so adding a value does not make its subkey exist; a test that needs the
  // subkey has to add it as well.
  bool key_exists(RegistryRoot, std::string_view subkey) override {
    return std::find(keys.begin(), keys.end(), subkey) != keys.end();
  }
};

// The trailing bar is the separator MapRegistry::read puts between subkey and name, so a value's
// name can be appended directly.
constexpr const char* kDvr = "Software\\Microsoft\\Windows\\CurrentVersion\\GameDVR|";
constexpr const char* kCaps = "SOFTWARE\\NVIDIA Corporation\\Global\\ShadowPlay\\NVSPCAPS|";

// The result points into s, so s must outlive it. nullptr means the setting was not reported at
// all, which differs from a setting reported without a chord.
const ConfiguredShortcut* find(const OverlayShortcutSettings& s, std::string_view setting) {
  for (const auto& c : s.configured) {
    if (c.setting == setting) return &c;
  }
  return nullptr;
}

// A missing value and a 1 both leave the state unknown; 0 is the one value here that settles it.
TEST(LiveShortcuts, GameBarIsOffOnlyWithCaptureSetToZero) {
  MapRegistry reg;
  EXPECT_EQ(read_game_bar_settings(reg).enabled, Enabled::unknown);
  reg.values[std::string(kDvr) + "AppCaptureEnabled"] = std::uint32_t{1};
  EXPECT_EQ(read_game_bar_settings(reg).enabled, Enabled::unknown);
  reg.values[std::string(kDvr) + "AppCaptureEnabled"] = std::uint32_t{0};
  EXPECT_EQ(read_game_bar_settings(reg).enabled, Enabled::off);

  // A value of the wrong type is dropped, so ToggleGameBar is not reported. A lone Windows key is
  // reported, but without a chord, because a chord needs a key that is not a modifier.
  reg.values[std::string(kDvr) + "VKToggleGameBar"] = std::string("71");
  reg.values[std::string(kDvr) + "VKToggleRecording"] = std::uint32_t{0x5B};  // VK_LWIN alone
  reg.values[std::string(kDvr) + "VKTakeScreenshot"] = std::uint32_t{0x79};
  // Bits 1 and 2 become Alt and Ctrl; 16 adds nothing to the expected chord. The key itself, 0x79,
  // is F10.
  reg.values[std::string(kDvr) + "VKMTakeScreenshot"] = std::uint32_t{1 | 2 | 16};
  const auto s = read_game_bar_settings(reg);
  EXPECT_EQ(find(s, "ToggleGameBar"), nullptr);
  ASSERT_NE(find(s, "ToggleRecording"), nullptr);
  EXPECT_FALSE(find(s, "ToggleRecording")->chord);
  ASSERT_NE(find(s, "TakeScreenshot"), nullptr);
  EXPECT_EQ(find(s, "TakeScreenshot")->chord,
            (Chord{static_cast<std::uint8_t>(modifier_bit(KM::alt) | modifier_bit(KM::ctrl)), KeyCode::function(10)}));
}

TEST(LiveShortcuts, NvidiaChordsReadAtMostEightCodesWithOneKey) {
  MapRegistry reg;
  // Without the GFExperience key there are no settings at all; once it exists, the result is
  // present even though its state stays unknown.
  EXPECT_FALSE(read_nvidia_settings(reg));
  reg.keys.push_back("SOFTWARE\\NVIDIA Corporation\\Global\\GFExperience");
  // Writes a shortcut the way the reader expects it: a name ending in Count, then one numbered
  // value per key code, so DVRHKey becomes DVRHKeyCount = 2, DVRHKey0 and DVRHKey1.
  const auto set = [&](std::string name, std::vector<std::uint32_t> codes, std::optional<std::uint32_t> count = {}) {
    reg.values[kCaps + name + "Count"] = count.value_or(static_cast<std::uint32_t>(codes.size()));
    for (std::size_t i = 0; i < codes.size(); ++i) reg.values[kCaps + name + std::to_string(i)] = codes[i];
  };
  set("DVRHKey", {0x12, 0x79});                                  // VK_MENU + VK_F10
  set("ManualHKey", {0x78, 0x79});                               // VK_F9 + VK_F10
  set("ScreenshotHKey", {});                                     // Count 0
  set("AnselUIHKey", {0x11, 0x10, 0x12, 0x5B, 0xA0, 0xA2, 0xA4, 0x71, 0x72, 0x73}, 10);  // 8 read: ends on F2
  const auto s = read_nvidia_settings(reg);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->enabled, Enabled::unknown);
  EXPECT_EQ(find(*s, "DVRHKey")->chord, (Chord{modifier_bit(KM::alt), KeyCode::function(10)}));
  // Two keys that are not modifiers make no chord, and neither does a count of 0, but both
  // settings are still reported; GFEOverlayHKeyV2 was never written and is not.
  EXPECT_FALSE(find(*s, "ManualHKey")->chord);
  EXPECT_FALSE(find(*s, "ScreenshotHKey")->chord);
  // The eighth code is 0x71, F2. Had the ninth and tenth been read, there would be three plain
  // keys and no chord. 15 is all four modifier bits; the left-hand codes 0xA0, 0xA2 and 0xA4 fold
  // into the same bits as the generic ones.
  EXPECT_EQ(find(*s, "AnselUIHKey")->chord, (Chord{15, KeyCode::function(2)}));
  EXPECT_EQ(find(*s, "GFEOverlayHKeyV2"), nullptr);
}

TEST(LiveShortcuts, SteamChordTextsAndTheFirstOverlaySwitchDecide) {
  const std::uint8_t shift = modifier_bit(KM::shift), ctrl = modifier_bit(KM::ctrl);
  // The text holds a backslash and the letter t, not a tab character, because that is how the file
  // escapes it. The parser has to split on that pair as well as on a plus sign.
  EXPECT_EQ(parse_steam_chord("Shift\\tKEY_TAB"), (Chord{shift, KeyCode::named(NamedKey::Tab)}));
  EXPECT_EQ(parse_steam_chord("Ctrl+Shift+KEY_F12"), (Chord{static_cast<std::uint8_t>(ctrl | shift), KeyCode::function(12)}));
  EXPECT_EQ(parse_steam_chord("KEY_PAD_7"), (Chord{0, KeyCode::numpad(7)}));
  // The pad has single digits only, a key needs its KEY_ prefix, and a modifier alone is no chord.
  EXPECT_FALSE(parse_steam_chord("KEY_PAD_12"));
  EXPECT_FALSE(parse_steam_chord("Tab"));
  EXPECT_FALSE(parse_steam_chord("Shift"));

  // Both settings appear twice with different values, and the first of each must win: "0" turns
  // the overlay off and Shift+Tab is the one shortcut kept. The mixed line endings are deliberate
  // input too.
  const auto s = read_steam_config(
      "\"UserLocalConfigStore\"\r\n{\r\n\t\"EnableGameOverlay\"\t\t\"0\"\r\n\t\"EnableGameOverlay\"\t\t\"1\"\n"
      "\t\"InGameOverlayShortcutKey\"\t\t\"Shift\\tKEY_TAB\"\n\t\"InGameOverlayShortcutKey\"\t\t\"KEY_F1\"\n}\n");
  EXPECT_EQ(s.enabled, Enabled::off);
  ASSERT_EQ(s.configured.size(), 1u);
  EXPECT_EQ(s.configured[0].chord, (Chord{shift, KeyCode::named(NamedKey::Tab)}));
  EXPECT_EQ(read_steam_config("\"EnableGameOverlay\" \"1\"").enabled, Enabled::on);
  // A config without the switch counts as on, unlike Game Bar, where a missing value is unknown.
  EXPECT_EQ(read_steam_config("no overlay line").enabled, Enabled::on);
  // The byte 0xff can't occur in UTF-8, so the whole text is rejected: the state is unknown and no
  // shortcut is reported.
  const auto bad = read_steam_config("\"InGameOverlayShortcutKey\" \"\xff\"");
  EXPECT_EQ(bad.enabled, Enabled::unknown);
  EXPECT_TRUE(bad.configured.empty());
}

// The stream is a temporary and closes at the end of the statement, so the text is on disk before
// a test reads the file or sets its time.
void write(const std::filesystem::path& p, std::string_view text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

TEST(LiveShortcuts, LinuxSourcesReadProcDiscordAndTheNewestSteamConfig) {
  ovist_runtime::testing::TempDir dir;
  write(dir / "proc/12/comm", "steam\n");
  // The folder name is not a process number, so its comm file must be skipped.
  write(dir / "proc/self/comm", "ignored\n");
  // An empty settings folder is enough for Discord to be reported as an owner.
  std::filesystem::create_directories(dir / "config/discordcanary");
  write(dir / "steam/userdata/1/config/localconfig.vdf", "\"EnableGameOverlay\" \"0\"\n");
  write(dir / "steam/userdata/2/config/localconfig.vdf", "\"InGameOverlayScreenshotHotKey\" \"KEY_F11\"\n");
  const auto now = std::filesystem::file_time_type::clock::now();
  // The times are set by hand, since two files written moments apart might not differ. The older
  // config turns the overlay off and the newer has no switch, so the expected "on" and F11 show
  // which one was read.
  std::filesystem::last_write_time(dir / "steam/userdata/1/config/localconfig.vdf", now - std::chrono::hours(1));
  std::filesystem::last_write_time(dir / "steam/userdata/2/config/localconfig.vdf", now);

  LivePlaces places{dir / "proc", dir / "config", dir / "steam", std::string(":65000")};
  LiveShortcutSystem live(places);
  auto names = live.running_process_names();
  ASSERT_TRUE(names);
  // One process gives two names: the one from comm and the same with .exe added, so a lookup by
  // either form finds it.
  EXPECT_EQ(*names, (std::vector<std::string>{"steam", "steam.exe"}));

  EXPECT_EQ(live.platform(), ShortcutPlatform::other);
  const auto owners = live.read_overlay_shortcuts();
  ASSERT_EQ(owners.size(), 2u);
  EXPECT_EQ(owners[0].owner, ShortcutOwnerKind::Discord);
  EXPECT_EQ(owners[1].owner, ShortcutOwnerKind::SteamOverlay);
  EXPECT_EQ(owners[1].enabled, Enabled::on);
  ASSERT_EQ(owners[1].configured.size(), 1u);
  EXPECT_EQ(owners[1].configured[0].chord, (Chord{0, KeyCode::function(11)}));

  EXPECT_FALSE(live.probe_hotkey_free(Chord{modifier_bit(KM::ctrl), KeyCode::function(5)})) << "no display";
  // A missing process folder is a failure and not an empty list, so "can't tell" stays apart from
  // "nothing is running".
  LiveShortcutSystem no_proc(LivePlaces{dir / "absent", {}, {}, std::string(":65000")});
  EXPECT_FALSE(no_proc.running_process_names());
}

// X error 10 is BadAccess, which a grab gets when another client already holds the key, so it
// alone blames another app. 2 and 11 are named by their core X errors, and 200, which has no core
// name, falls back to its number.
TEST(LiveShortcuts, ARefusedTrialGrabSaysWhoRefusedIt) {
  const std::pair<std::uint8_t, const char*> cases[] = {
      {10, R"({"type":"unavailable","detail":"Taken by another app"})"},
      {2, R"({"type":"unavailable","detail":"X11 refused this shortcut: BadValue"})"},
      {11, R"({"type":"unavailable","detail":"X11 refused this shortcut: BadAlloc"})"},
      {200, R"({"type":"unavailable","detail":"X11 refused this shortcut: X error 200"})"},
  };
  // Compares the JSON text, so the type tag and the field names are pinned along with the words.
  // The code is cast to int because a uint8_t would print as a character.
  for (const auto& [code, reason] : cases) EXPECT_EQ(ovist_protocol::json::to_json(grab_refusal(code)), reason) << int(code);
}

}  // namespace
}  // namespace ovist_input
