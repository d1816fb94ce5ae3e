/*
 * Finds the mute mode in force for an audio track and supplies the default list of tracks. The
 * mode is looked up by track id, so the ids in the default list are keys, while the names beside
 * them play no part in the lookup.
 */
#include "protocol/settings/audio_settings.h"

namespace ovist_protocol::settings {

MuteMode AudioSettings::mute_mode_for(const AudioTrackId& track) const {
  for (const AudioTrackSettings& t : tracks) {
    if (t.id == track) {
      if (t.mute_mode) return *t.mute_mode;
      // The first entry with this id ends the search; without a mode of its own it takes the
      // general one, as an unlisted track does, and `marker` if that is unset too.
      break;
    }
  }
  return mute_mode.value_or(MuteMode::marker);
}

std::vector<AudioTrackSettings> default_audio_tracks() {
  auto track = [](std::string id, std::string name, AudioTrackSource source) {
    return AudioTrackSettings{AudioTrackId{std::move(id)}, std::move(name), true, 1.0F, std::move(source),
                              std::nullopt};
  };
  std::vector<AudioTrackSettings> out;
  out.push_back(track("game", "Game", AudioTrackSource{AudioTrackSource::Game{}}));
  out.push_back(track("voice-chat", "Voice chat", AudioTrackSource{AppSource{{"Discord.exe"}}}));
  out.push_back(track("desktop", "Everything else",
                      AudioTrackSource{DesktopSource{{AppMatch{AppMatch::Game{}}, AppMatch{AppMatch::TrackedApps{}}}}}));
  out.push_back(track("microphone", "Microphone", AudioTrackSource{MicrophoneSource{std::nullopt}}));
  return out;
}

}  // namespace ovist_protocol::settings
