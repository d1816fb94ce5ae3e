/*
 * Joins the PC and account scopes into one flat Settings value, splits it back, and builds the
 * defaults for a fresh setup. default_scopes runs the whole path: new_with_library_dir fills a
 * Settings, split_with_defaults prepares the scope members that Settings does not carry, and
 * into_scopes moves the Settings members over them. A member added to Settings has to be copied in
 * from_scopes and moved in into_scopes, or it is lost on the way.
 */
#include "protocol/settings/settings.h"

#include "protocol/text/utf8.h"

namespace ovist_protocol::settings {

Settings Settings::from_scopes(const PcSettings& pc, const AccountSettings& account) {
  // The values are given by position, so their order must follow the members of Settings;
  // `pc.disk` lands in `storage`, and `games` is the one member taken from the account.
  return Settings{pc.capture, pc.audio, pc.hotkeys, pc.disk, pc.overlay, pc.sounds, pc.cloud, account.games};
}

// Overwrites just the members Settings carries, so the rest of `current`, such as startup, sharing
// and privacy, comes back as it was passed in. It moves out of this object, hence the `&&`:
// callers must give the Settings up.
Scopes Settings::into_scopes(Scopes current) && {
  current.account.games = std::move(games);
  current.pc.capture = std::move(capture);
  current.pc.audio = std::move(audio);
  current.pc.hotkeys = std::move(hotkeys);
  current.pc.overlay = std::move(overlay);
  current.pc.sounds = std::move(sounds);
  current.pc.cloud = std::move(cloud);
  current.pc.disk = std::move(storage);
  return current;
}

Settings Settings::new_with_library_dir(const std::filesystem::path& library_dir) {
  Settings s;
  s.storage.library_dir = ovist_protocol::text::lossy_utf8(library_dir.native());
  s.storage.keep_sessions_days = 14;
  s.storage.placement = jobs::Placement{jobs::Placement::Local{}};
  s.storage.memory_only = false;

  s.audio.tracks = default_audio_tracks();
  s.audio.noise_suppression = false;

  s.hotkeys.save_replay = "Alt+F10";
  s.hotkeys.bookmark = "Alt+F8";
  s.hotkeys.toggle_session = "Alt+F9";
  s.hotkeys.open_last_clip = "Alt+F7";

  s.capture.height = 1080;
  s.capture.fps = 60;
  s.capture.codec = VideoCodec::h264;
  s.capture.quality = CaptureQuality::balanced;
  // The times are in microseconds: a 120 s buffer of 2 s segments holds 60 segments, well above
  // the two that validate demands.
  s.capture.buffer = MediaTime{120'000'000};
  s.capture.segment = MediaTime{2'000'000};
  s.capture.auto_buffer_on_game = true;
  s.capture.video_source = VideoSourceSetting{VideoSourceSetting::Auto{}};
  s.capture.desktop_buffer = DesktopBufferSettings{false, Smoothness::light};
  s.capture.encoder = EncoderPreference::hardware;
  s.capture.recording = RecordingSettings{RecordingMode::replay_buffer, BetweenGames{BetweenGames::Nothing{}}};

  s.cloud = CloudSettings{false, false, std::nullopt};
  s.sounds = SoundSettings::defaults();
  s.overlay = OverlaySettings{true, OverlayCorner::top_right};
  return s;
}

Scopes split_with_defaults(Settings settings) {
  // These are the members that into_scopes leaves alone, so a value not set here keeps whatever
  // its type starts with.
  Scopes base;
  base.pc.startup = StartupSettings{true, true, true};
  base.pc.sync_clip_list = true;
  base.account.sharing = SharingSettings{std::nullopt, 10, true};
  base.account.privacy = PrivacySettings{};
  base.account.storage = StorageRules{false, std::nullopt};
  base.account.fullscreen = FullscreenGames{true, {}};
  base.account.corvane_id = std::nullopt;
  return std::move(settings).into_scopes(std::move(base));
}

Scopes default_scopes(const std::filesystem::path& library_dir) {
  return split_with_defaults(Settings::new_with_library_dir(library_dir));
}

}  // namespace ovist_protocol::settings

// This record's codec, instantiated here only.
namespace ovist_protocol::json {

template struct RecordCodec<settings::Settings>;

}  // namespace ovist_protocol::json
