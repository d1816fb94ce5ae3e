// The settings of this PC (scope "pc").
#pragma once

#include <string_view>

#include "protocol/hotkeys/hotkey_settings.h"
#include "protocol/json.h"
#include "protocol/settings/audio_settings.h"
#include "protocol/settings/capture_settings.h"
#include "protocol/settings/cloud_settings.h"
#include "protocol/settings/overlay_settings.h"
#include "protocol/settings/sound_settings.h"
#include "protocol/settings/startup_settings.h"
#include "protocol/settings/storage_settings.h"

namespace ovist_protocol::settings {

namespace json = ovist_protocol::json;

// Joins the separate settings groups of one PC into a single document and maps them to JSON keys
// through fields(). PcSettingsMirror holds up to two of these, the reported one and the pending
// one, and merge_hotkey_settings edits one in place against an earlier one.
struct PcSettings {
  CaptureSettings capture;
  AudioSettings audio;
  // Tied to audio: merge_hotkey_settings makes the push-to-talk text there follow the bindings
  // held here, so code that edits either one has to run the merge to keep them in step.
  hotkeys::HotkeySettings hotkeys;
  OverlaySettings overlay;
  SoundSettings sounds;
  StorageSettings disk;
  StartupSettings startup;
  CloudSettings cloud;
  bool sync_clip_list = false;

  static constexpr std::string_view kJsonName = "PcSettings";
  static constexpr auto fields() {
    using S = PcSettings;
    // Of these keys only sounds has a fallback, taken from SoundSettings::defaults().
    return json::fields(json::field("capture", &S::capture), json::field("audio", &S::audio),
                        json::field("hotkeys", &S::hotkeys), json::field("overlay", &S::overlay),
                        json::field("sounds", &S::sounds).defaulted_to([] { return SoundSettings::defaults(); }),
                        json::field("disk", &S::disk), json::field("startup", &S::startup),
                        json::field("cloud", &S::cloud), json::field("syncClipList", &S::sync_clip_list));
  }
  bool operator==(const PcSettings&) const = default;
};

}  // namespace ovist_protocol::settings

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
extern template struct RecordCodec<settings::PcSettings>;
}  // namespace ovist_protocol::json
