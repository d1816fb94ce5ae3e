// The combined settings view: the PC scope with the account's games.
#pragma once

#include <filesystem>
#include <string_view>
#include <utility>
#include <vector>

#include "protocol/hotkeys/hotkey_settings.h"
#include "protocol/json.h"
#include "protocol/settings/account_settings.h"
#include "protocol/settings/audio_settings.h"
#include "protocol/settings/capture_settings.h"
#include "protocol/settings/cloud_settings.h"
#include "protocol/settings/game_settings.h"
#include "protocol/settings/overlay_settings.h"
#include "protocol/settings/pc_settings.h"
#include "protocol/settings/sound_settings.h"
#include "protocol/settings/storage_settings.h"

namespace ovist_protocol::settings {

namespace json = ovist_protocol::json;

struct Scopes {
  AccountSettings account;
  PcSettings pc;
  bool operator==(const Scopes&) const = default;
};

struct Settings {
  CaptureSettings capture;
  AudioSettings audio;
  hotkeys::HotkeySettings hotkeys;
  StorageSettings storage;
  OverlaySettings overlay;
  SoundSettings sounds;
  CloudSettings cloud;
  std::vector<GameSettings> games;

  static constexpr std::string_view kJsonName = "Settings";
  static constexpr auto fields() {
    using S = Settings;
    return json::fields(json::field("capture", &S::capture), json::field("audio", &S::audio),
                        json::field("hotkeys", &S::hotkeys), json::field("storage", &S::storage),
                        json::field("overlay", &S::overlay),
                        json::field("sounds", &S::sounds).defaulted_to([] { return SoundSettings::defaults(); }),
                        json::field("cloud", &S::cloud), json::field("games", &S::games));
  }
  bool operator==(const Settings&) const = default;

  // The view of two scopes: `games` from the account, `storage` from the PC's `disk`, the rest
  // from the PC members of the same names.
  static Settings from_scopes(const PcSettings& pc, const AccountSettings& account);
  // The scopes `current` with this view's members put in; what the view lacks keeps its value.
  Scopes into_scopes(Scopes current) &&;

  // The document of a fresh installation keeping its footage in `library_dir`.
  static Settings new_with_library_dir(const std::filesystem::path& library_dir);
};

// Splits `settings` with the fixed values of a fresh installation for what it lacks.
Scopes split_with_defaults(Settings settings);
// The scopes of a fresh installation.
Scopes default_scopes(const std::filesystem::path& library_dir);

}  // namespace ovist_protocol::settings

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
extern template struct RecordCodec<settings::Settings>;
}  // namespace ovist_protocol::json
