// Settings changes the recorder cannot read, through the running program: `ovist-recorder run
// --simulated` driven on /v1/ws with `updateSettings` and `updatePcSettings`. A chord or a volume
// list that the hotkey merge or the volume bookkeeping would rewrite is refused as sent, and the
// stored document, its bindings with it, stays as it was.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "protocol/hotkeys/hotkey_bindings.h"
#include "protocol/json.h"
#include "recording_program.h"

namespace ovist_recorder::testing {
namespace {

namespace ps = ovist_protocol::settings;
namespace hk = ovist_protocol::hotkeys;
using C = ovist_protocol::api::ErrorCode;

class SettingsProgram : public RecordingProgram {
 protected:
  ps::PcSettings pc_settings() {
    const auto reply = body(next_id(), R"({"type":"getPcSettings"})");
    const auto* pc = reply.get<api::bodies::PcSettings>();
    EXPECT_NE(pc, nullptr);
    return pc ? pc->settings : ps::PcSettings{};
  }
  ps::Settings combined_settings() {
    const auto reply = body(next_id(), R"({"type":"getSettings"})");
    const auto* s = reply.get<api::bodies::Settings>();
    EXPECT_NE(s, nullptr);
    return s ? s->settings : ps::Settings{};
  }
  void update_pc(const ps::PcSettings& pc) {
    expect_ok(next_id(), R"({"type":"updatePcSettings","settings":)" + ovist_protocol::json::to_json(pc) + "}");
  }
};

// The parts of a document that a change edits: the hotkeys, the push-to-talk chord, the volumes.
struct SettingsEdit {
  hk::HotkeySettings& hotkeys;
  std::optional<std::string>& push_to_talk;
  std::optional<std::vector<pl::StorageVolume>>& volumes;
};

TEST_F(SettingsProgram, AnUnreadableChordOrAnEmptyVolumeListIsRefusedAndNothingChanges) {
  launch();
  // The user's own hotkeys: mute on Ctrl+M, push-to-talk on Ctrl+T, and a second key that saves
  // the replay beside Alt+F10.
  auto pc = pc_settings();
  pc.hotkeys.toggle_mute = "Ctrl+M";
  pc.audio.push_to_talk = "Ctrl+T";
  update_pc(pc);
  pc = pc_settings();
  ASSERT_TRUE(pc.hotkeys.bindings);
  bool found = false;
  for (auto& entry : pc.hotkeys.bindings->actions) {
    if (entry.action != hk::HotkeyAction::save_replay) continue;
    entry.bindings.push_back(hk::HotkeyBinding{hk::HotkeyInput{hk::KeyboardInput{{hk::KeyModifier::ctrl}, "F11"}},
                                               hk::HotkeyTrigger{hk::HotkeyTrigger::Press{}}, std::nullopt});
    found = true;
  }
  ASSERT_TRUE(found);
  update_pc(pc);
  const ps::PcSettings before = pc_settings();
  ASSERT_EQ(before.hotkeys.toggle_mute, std::optional<std::string>("Ctrl+M"));
  ASSERT_EQ(before.audio.push_to_talk, std::optional<std::string>("Ctrl+T"));
  ASSERT_TRUE(before.disk.volumes && !before.disk.volumes->empty());

  const std::string no_key = "it needs a key after the modifiers";
  const std::string no_volume = "storage.volumes must keep at least one active volume";
  struct Case {
    const char* name;
    std::function<void(SettingsEdit)> edit;
    std::string message;
  };
  const std::vector<Case> cases{
      {"a mute chord with a key for a modifier", [](SettingsEdit e) { e.hotkeys.toggle_mute = "Foo+F1"; },
       "hotkey `Foo+F1` is invalid: unknown modifier `Foo`"},
      // A word a stored chord may still hold, but no chord saved now.
      {"a replay chord with CommandOrControl", [](SettingsEdit e) { e.hotkeys.save_replay = "CommandOrControl+F10"; },
       "hotkey `CommandOrControl+F10` is invalid: unknown modifier `CommandOrControl`"},
      {"a push-to-talk chord without a key", [](SettingsEdit e) { e.push_to_talk = "Ctrl+"; },
       "hotkey `Ctrl+` is invalid: " + no_key},
      // The action's other key would otherwise take the place of the text.
      {"a replay chord without a key", [](SettingsEdit e) { e.hotkeys.save_replay = "Ctrl+"; },
       "hotkey `Ctrl+` is invalid: " + no_key},
      // A chord that the bindings sent beside it would overwrite.
      {"a bookmark chord without a key beside changed bindings",
       [](SettingsEdit e) {
         e.hotkeys.bookmark = "Shift+";
         e.hotkeys.bindings->actions.pop_back();
       },
       "hotkey `Shift+` is invalid: " + no_key},
      {"an empty volume list", [](SettingsEdit e) { e.volumes = std::vector<pl::StorageVolume>{}; }, no_volume},
  };
  for (const bool whole : {true, false}) {
    for (const auto& c : cases) {
      const std::string name = std::string(c.name) + (whole ? " in updateSettings" : " in updatePcSettings");
      const std::size_t seen = events_.size();
      std::pair<api::ErrorCode, std::string> refused;
      if (whole) {
        auto s = combined_settings();
        c.edit(SettingsEdit{s.hotkeys, s.audio.push_to_talk, s.storage.volumes});
        refused = refusal(next_id(), R"({"type":"updateSettings","settings":)" + ovist_protocol::json::to_json(s) + "}");
      } else {
        auto p = pc_settings();
        c.edit(SettingsEdit{p.hotkeys, p.audio.push_to_talk, p.disk.volumes});
        refused = refusal(next_id(), R"({"type":"updatePcSettings","settings":)" + ovist_protocol::json::to_json(p) + "}");
      }
      EXPECT_EQ(refused, std::make_pair(C::bad_request, c.message)) << name;
      EXPECT_EQ(ovist_protocol::json::to_json(pc_settings()), ovist_protocol::json::to_json(before)) << name;
      for (std::size_t i = seen; i < events_.size(); ++i)
        EXPECT_FALSE(events_[i].get<Ev::SettingsChanged>() || events_[i].get<Ev::PcSettingsChanged>()) << name;
    }
  }
  // A readable change still goes through and keeps the user's keys.
  auto s = combined_settings();
  s.hotkeys.toggle_mute = "Ctrl+Shift+M";
  expect_ok(next_id(), R"({"type":"updateSettings","settings":)" + ovist_protocol::json::to_json(s) + "}");
  const auto after = pc_settings();
  EXPECT_EQ(after.hotkeys.toggle_mute, std::optional<std::string>("Ctrl+Shift+M"));
  EXPECT_EQ(after.audio.push_to_talk, std::optional<std::string>("Ctrl+T"));
  EXPECT_EQ(after.hotkeys.bindings->actions.size(), before.hotkeys.bindings->actions.size());
  stop();
}

// A volume list refused because one folder belongs to another volume claims none of its folders:
// the folders marked before the refusal are free again, so the same folder picked anew (with a new
// volume id) is taken once the other one is left out.
TEST_F(SettingsProgram, AVolumeListRefusedForOneFolderLeavesTheOtherFoldersFree) {
  launch();
  const auto fresh = tmp_.path() / "fresh";
  const auto taken = tmp_.path() / "taken";
  const auto foreign = ovist_protocol::VolumeId::generate();
  std::filesystem::create_directories(taken);
  std::ofstream(taken / ".ovist-volume") << foreign.to_string();
  const auto volume = [](const std::filesystem::path& path, const std::string& label) {
    pl::StorageVolume v;
    v.id = ovist_protocol::VolumeId::generate();
    v.path = path.string();
    v.label = label;
    v.role = pl::VolumeRole::overflow;
    return v;
  };
  const ps::PcSettings before = pc_settings();
  auto pc = before;
  pc.disk.volumes->push_back(volume(fresh, "Fresh"));
  pc.disk.volumes->push_back(volume(taken, "Taken"));
  const auto refused = refusal(next_id(), R"({"type":"updatePcSettings","settings":)" + ovist_protocol::json::to_json(pc) + "}");
  EXPECT_EQ(refused, std::make_pair(C::bad_request, fmt::format("cannot use {} for volume Taken: {} already belongs to volume {}",
                                                                taken.string(), taken.string(), foreign.to_string())));
  EXPECT_FALSE(std::filesystem::exists(fresh / ".ovist-volume"));
  EXPECT_EQ(ovist_protocol::json::to_json(pc_settings()), ovist_protocol::json::to_json(before));

  auto again = before;
  again.disk.volumes->push_back(volume(fresh, "Fresh"));
  update_pc(again);
  ASSERT_EQ(pc_settings().disk.volumes->size(), before.disk.volumes->size() + 1);
  std::ifstream marker(fresh / ".ovist-volume");
  std::string id;
  marker >> id;
  EXPECT_EQ(id, again.disk.volumes->back().id.to_string());
  stop();
}

}  // namespace
}  // namespace ovist_recorder::testing
