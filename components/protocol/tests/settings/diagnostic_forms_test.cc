// Diagnostic forms of identifiers, quantities, settings and library records.
#include <gtest/gtest.h>

#include "protocol/hotkeys/hotkey_settings.h"
#include "protocol/json.h"
#include "protocol/library/storage_volume.h"
#include "protocol/library/transfer.h"
#include "protocol/settings/account_settings.h"
#include "protocol/settings/audio_settings.h"
#include "protocol/settings/capture_settings.h"
#include "protocol/settings/sound_settings.h"
#include "protocol/settings/startup_settings.h"

namespace ovist_protocol {
namespace {

// The result is dereferenced unchecked while the program starts, so this text has to be a valid
// id.
const VolumeId kVolume = *VolumeId::parse("0190a5c2-7d1e-7c3a-9b1f-2a4c6e8f0a1b");

// The form is already rendered when the list is built; the loops only compare two strings.
struct Case {
  std::string form;
  std::string expected;
};

TEST(DiagnosticForms, IdentifiersAndQuantities) {
  // Identifiers parsed from UUID text print bare inside their type name, whereas text ids print as
  // quoted, escaped strings: a"b\c comes out with a backslash before the quote and two for the
  // one. Quantities show the raw number, negative ones included.
  const std::vector<Case> cases{
      {json::debug_form(*SessionId::parse("0190a5c2-7d1e-7c3a-9b1f-2a4c6e8f0a1b")),
       "SessionId(0190a5c2-7d1e-7c3a-9b1f-2a4c6e8f0a1b)"},
      {json::debug_form(MediaTime{-250}), "MediaTime(-250)"},
      {json::debug_form(UnixMillis{0}), "UnixMillis(0)"},
      {json::debug_form(Bytes{0}), "Bytes(0)"},
      {json::debug_form(GameId{"cs2"}), "GameId(\"cs2\")"},
      {json::debug_form(GameId{"a\"b\\c"}), "GameId(\"a\\\"b\\\\c\")"},
      {json::debug_form(std::optional<std::uint32_t>{1080}), "Some(1080)"},
      {json::debug_form(std::vector<std::string>{"a", "b"}), "[\"a\", \"b\"]"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.form, c.expected);
}

TEST(DiagnosticForms, SettingsRecords) {
  settings::AudioSettings audio;
  audio.push_to_talk = "Ctrl+F9";
  settings::AudioTrackSettings half;
  // One half is exact in binary, so the printed gain has no rounding digits.
  half.gain = 0.5f;
  hotkeys::HotkeySettings keys;
  keys.save_replay = "F9";
  keys.bookmark = "F10";
  keys.toggle_session = "Ctrl+F9";
  keys.open_last_clip = "Alt+F9";
  keys.toggle_mute = "Ctrl+M";
  settings::SoundSettings sounds;
  sounds.pack = settings::SoundPack::none;
  settings::AccountSettings account;
  // Built directly and not through the id check, which would refuse a name without `#` and digits.
  // The form prints whatever the value holds.
  account.corvane_id = settings::CorvaneId{"player"};
  settings::CaptureSettings capture;
  capture.buffer = MediaTime{120000000};

  const std::vector<Case> cases{
      {json::debug_form(settings::StartupSettings{true, false, true}),
       "StartupSettings { launch_on_login: true, start_minimized: false, close_to_tray: true }"},
      {json::debug_form(keys),
       "HotkeySettings { save_replay: Hotkey(\"F9\"), bookmark: Hotkey(\"F10\"), toggle_session: Hotkey(\"Ctrl+F9\"), "
       "open_last_clip: Hotkey(\"Alt+F9\"), toggle_mute: Some(Hotkey(\"Ctrl+M\")), bindings: None }"},
      {json::debug_form(audio),
       "AudioSettings { tracks: [], noise_suppression: false, push_to_talk: Some(Hotkey(\"Ctrl+F9\")), mute_mode: None }"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.form, c.expected);

  // Long records are checked in part. The commas on both sides make the match a whole field from
  // the middle of the record, while the `starts_with` and `ends_with` checks below pin the first
  // and last fields.
  EXPECT_NE(json::debug_form(half).find(", gain: 0.5, "), std::string::npos) << json::debug_form(half);
  // This None is the sound pack's own `none` value, printed with the same word as an empty
  // optional such as `height`.
  EXPECT_NE(json::debug_form(sounds).find("pack: None, "), std::string::npos);
  EXPECT_NE(json::debug_form(sounds).find("SoundEvents { clip_saved: "), std::string::npos);
  EXPECT_TRUE(json::debug_form(account).ends_with(", corvane_id: Some(CorvaneId(\"player\")) }"));
  EXPECT_TRUE(json::debug_form(capture).starts_with("CaptureSettings { height: None, "));
  EXPECT_NE(json::debug_form(capture).find("buffer: MediaTime(120000000), "), std::string::npos);
}

TEST(DiagnosticForms, VolumesAndTransfers) {
  library::StorageVolume volume;
  volume.id = kVolume;
  // The path holds a single backslash, which the form doubles because it escapes strings.
  volume.path = "D:\\Clips";
  // A variant prints only its own name, such as Retiring, without the enclosing type. Its fields
  // carry the C++ names here, not the camel case of the JSON.
  const std::vector<Case> cases{
      {json::debug_form(library::VolumeState{library::ActiveVolume{}}), "Active"},
      {json::debug_form(library::VolumeState{library::RetiringVolume{library::ExpireFootage{}, 42}}),
       "Retiring { footage: Expire, started_with: Bytes(42) }"},
      {json::debug_form(library::VolumeState{library::RetiringVolume{library::MoveFootageTo{kVolume}, 7}}),
       "Retiring { footage: MoveTo { to: VolumeId(0190a5c2-7d1e-7c3a-9b1f-2a4c6e8f0a1b) }, started_with: Bytes(7) }"},
      {json::debug_form(volume),
       "StorageVolume { id: VolumeId(0190a5c2-7d1e-7c3a-9b1f-2a4c6e8f0a1b), path: \"D:\\\\Clips\", label: \"\", "
       "cap_bytes: None, role: Record, state: Active }"},
      {json::debug_form(library::TransferState{library::TransferRunning{0.25f, 100}}),
       "Running { progress: 0.25, bytes_done: Bytes(100) }"},
      {json::debug_form(library::TransferState{library::TransferFailed{"gone"}}), "Failed { error: \"gone\" }"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.form, c.expected);

  library::Transfer transfer;
  transfer.bytes = 5;
  // Only the byte count is compared; the other fields keep their defaults and do not matter here.
  EXPECT_NE(json::debug_form(transfer).find(", bytes: Bytes(5), "), std::string::npos);
}

// The hand-written diagnostic forms leave the JSON forms to the shared rules.
TEST(DiagnosticForms, JsonFormsUnchanged) {
  // The same value that prints as Retiring with `Bytes(42)` is written to JSON with a `type` tag,
  // camel case members and a plain number. Changing a diagnostic form must not touch this text,
  // since reading depends on it.
  const library::VolumeState retiring{library::RetiringVolume{library::ExpireFootage{}, 42}};
  EXPECT_EQ(json::to_json(retiring), R"({"type":"retiring","footage":{"type":"expire"},"startedWith":42})");
  // The read result is compared directly with the value, so a failed read fails the check as well.
  EXPECT_EQ(json::from_json<library::VolumeState>(json::to_json(retiring)), retiring);
  const library::TransferState running{library::TransferRunning{0.5f, 9}};
  EXPECT_EQ(json::to_json(running), R"({"type":"running","progress":0.5,"bytesDone":9})");
  EXPECT_EQ(json::from_json<library::TransferState>(json::to_json(running)), running);
  settings::AudioSettings audio;
  audio.push_to_talk = "F8";
  EXPECT_EQ(json::from_json<settings::AudioSettings>(json::to_json(audio)), audio);
}

}  // namespace
}  // namespace ovist_protocol
