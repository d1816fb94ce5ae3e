// The audio tracks of a recording, where each takes its sound from, push-to-talk and mute modes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/hotkeys/hotkey_settings.h"
#include "protocol/json.h"
#include "protocol/quantities.h"

namespace ovist_protocol::settings {

namespace json = ovist_protocol::json;

enum class MuteMode { marker, silence };
constexpr auto json_enum_names(MuteMode) { return json::EnumNames<2>{"MuteMode", {"marker", "silence"}}; }

struct ExecutableMatch {
  std::string name;
  static constexpr std::string_view kTag = "executable";
  static constexpr auto fields() { return json::fields(json::field("name", &ExecutableMatch::name)); }
  bool operator==(const ExecutableMatch&) const = default;
};

// A program a desktop source leaves out.
struct AppMatch : json::Tagged<json::Unit<"game">, json::Unit<"trackedApps">, ExecutableMatch> {
  static constexpr std::string_view kJsonName = "AppMatch";
  using Tagged::Tagged;
  using Game = json::Unit<"game">;
  using TrackedApps = json::Unit<"trackedApps">;
};

struct AppSource {
  std::vector<std::string> executables;
  static constexpr std::string_view kTag = "app";
  static constexpr auto fields() { return json::fields(json::field("executables", &AppSource::executables)); }
  bool operator==(const AppSource&) const = default;
};

struct MicrophoneSource {
  // No value: the default input device.
  std::optional<std::string> device;
  static constexpr std::string_view kTag = "microphone";
  static constexpr auto fields() { return json::fields(json::field("device", &MicrophoneSource::device)); }
  bool operator==(const MicrophoneSource&) const = default;
};

struct DesktopSource {
  std::vector<AppMatch> exclude;
  static constexpr std::string_view kTag = "desktop";
  static constexpr auto fields() { return json::fields(json::field("exclude", &DesktopSource::exclude)); }
  bool operator==(const DesktopSource&) const = default;
};

struct AudioTrackSource : json::Tagged<json::Unit<"game">, AppSource, MicrophoneSource, DesktopSource> {
  static constexpr std::string_view kJsonName = "AudioTrackSource";
  using Tagged::Tagged;
  using Game = json::Unit<"game">;
};

struct AudioTrackSettings {
  AudioTrackId id;
  std::string name;
  bool enabled = false;
  float gain = 1.0F;
  AudioTrackSource source;
  std::optional<MuteMode> mute_mode;

  static constexpr std::string_view kJsonName = "AudioTrackSettings";
  static constexpr auto fields() {
    using S = AudioTrackSettings;
    return json::fields(json::field("id", &S::id), json::field("name", &S::name), json::field("enabled", &S::enabled),
                        json::field("gain", &S::gain), json::field("source", &S::source),
                        json::field("muteMode", &S::mute_mode).defaulted().omit_if_none());
  }
  bool operator==(const AudioTrackSettings&) const = default;
};

struct AudioSettings {
  std::vector<AudioTrackSettings> tracks;
  bool noise_suppression = false;
  std::optional<std::string> push_to_talk;
  std::optional<MuteMode> mute_mode;

  static constexpr std::string_view kJsonName = "AudioSettings";
  static constexpr auto fields() {
    using S = AudioSettings;
    return json::fields(json::field("tracks", &S::tracks), json::field("noiseSuppression", &S::noise_suppression),
                        json::field("pushToTalk", &S::push_to_talk),
                        json::field("muteMode", &S::mute_mode).defaulted().omit_if_none());
  }
  bool operator==(const AudioSettings&) const = default;

  // The mode of the capture track `track`: the first matching track's own mode, else the
  // settings-wide one, else `marker`.
  MuteMode mute_mode_for(const AudioTrackId& track) const;
};

// Game, voice chat (Discord), everything else, microphone: a new list on each call.
std::vector<AudioTrackSettings> default_audio_tracks();

}  // namespace ovist_protocol::settings

namespace ovist_protocol::json {

// The push-to-talk text shows as Hotkey(…) in the diagnostic form; the JSON forms are the shared ones.
template <>
struct Diagnostic<settings::AudioSettings> {
  using T = settings::AudioSettings;
  static void debug(std::string& out, const T& v) {
    out += "AudioSettings { tracks: " + debug_form(v.tracks) + ", noise_suppression: " +
           debug_form(v.noise_suppression) + ", push_to_talk: " + hotkeys::debug_hotkey(v.push_to_talk) +
           ", mute_mode: " + debug_form(v.mute_mode) + " }";
  }
};

}  // namespace ovist_protocol::json

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
extern template struct TaggedCodec<settings::AppMatch>;
extern template struct TaggedCodec<settings::AudioTrackSource>;
extern template struct RecordCodec<settings::AudioTrackSettings>;
extern template struct RecordCodec<settings::AudioSettings>;
}  // namespace ovist_protocol::json
