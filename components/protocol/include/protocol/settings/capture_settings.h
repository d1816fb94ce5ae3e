// How a PC captures video: picture, codec, quality, buffer and segment lengths, video source,
// encoder preference, and what is recorded during and between games.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/json.h"
#include "protocol/quantities.h"
#include "protocol/settings/video_codec.h"

namespace ovist_protocol::settings {

namespace json = ovist_protocol::json;

// Declaration order matters: the bitrate rule picks the quality factor by index.
enum class CaptureQuality { balanced, high, maximum };
constexpr auto json_enum_names(CaptureQuality) {
  return json::EnumNames<3>{"CaptureQuality", {"balanced", "high", "maximum"}};
}

enum class EncoderPreference { hardware, cpu };
constexpr auto json_enum_names(EncoderPreference) {
  return json::EnumNames<2>{"EncoderPreference", {"hardware", "cpu"}};
}

enum class RecordingMode { replay_buffer, full_sessions };
constexpr auto json_enum_names(RecordingMode) {
  return json::EnumNames<2>{"RecordingMode", {"replayBuffer", "fullSessions"}};
}

// How the desktop is captured while no game runs.
enum class Smoothness { light, smooth, same_as_games };
constexpr auto json_enum_names(Smoothness) {
  return json::EnumNames<3>{"Smoothness", {"light", "smooth", "sameAsGames"}};
}

struct MonitorSource {
  std::string id;
  static constexpr std::string_view kTag = "monitor";
  static constexpr auto fields() { return json::fields(json::field("id", &MonitorSource::id)); }
  bool operator==(const MonitorSource&) const = default;
};

struct VideoSourceSetting : json::Tagged<json::Unit<"auto">, MonitorSource, json::Unit<"gameWindow">> {
  static constexpr std::string_view kJsonName = "VideoSourceSetting";
  using Tagged::Tagged;
  using Auto = json::Unit<"auto">;
  using GameWindow = json::Unit<"gameWindow">;
};

struct DesktopBufferSettings {
  bool enabled = false;
  Smoothness quality = Smoothness::light;
  static constexpr std::string_view kJsonName = "DesktopBufferSettings";
  static constexpr auto fields() {
    using S = DesktopBufferSettings;
    return json::fields(json::field("enabled", &S::enabled), json::field("quality", &S::quality));
  }
  bool operator==(const DesktopBufferSettings&) const = default;
};

struct DesktopReplayBuffer {
  Smoothness quality = Smoothness::light;
  static constexpr std::string_view kTag = "replayBuffer";
  static constexpr auto fields() { return json::fields(json::field("quality", &DesktopReplayBuffer::quality)); }
  bool operator==(const DesktopReplayBuffer&) const = default;
};

struct BetweenGames : json::Tagged<json::Unit<"nothing">, DesktopReplayBuffer> {
  static constexpr std::string_view kJsonName = "BetweenGames";
  using Tagged::Tagged;
  using Nothing = json::Unit<"nothing">;
};

struct RecordingSettings {
  RecordingMode mode = RecordingMode::replay_buffer;
  BetweenGames between_games;
  static constexpr std::string_view kJsonName = "RecordingSettings";
  static constexpr auto fields() {
    using S = RecordingSettings;
    return json::fields(json::field("mode", &S::mode), json::field("betweenGames", &S::between_games));
  }
  bool operator==(const RecordingSettings&) const = default;
};

struct CaptureSettings {
  std::optional<std::uint32_t> height;
  std::uint32_t fps = 0;
  VideoCodec codec = VideoCodec::h264;
  CaptureQuality quality = CaptureQuality::balanced;
  MediaTime buffer;
  MediaTime segment;
  bool auto_buffer_on_game = false;
  VideoSourceSetting video_source;
  DesktopBufferSettings desktop_buffer;
  EncoderPreference encoder = EncoderPreference::hardware;
  std::optional<RecordingSettings> recording;

  static constexpr std::string_view kJsonName = "CaptureSettings";
  static constexpr auto fields() {
    using S = CaptureSettings;
    return json::fields(json::field("height", &S::height), json::field("fps", &S::fps),
                        json::field("codec", &S::codec), json::field("quality", &S::quality),
                        json::field("buffer", &S::buffer), json::field("segment", &S::segment),
                        json::field("autoBufferOnGame", &S::auto_buffer_on_game),
                        json::field("videoSource", &S::video_source).defaulted(),
                        json::field("desktopBuffer", &S::desktop_buffer).defaulted(),
                        json::field("encoder", &S::encoder).defaulted(),
                        json::field("recording", &S::recording).defaulted().omit_if_none());
  }
  bool operator==(const CaptureSettings&) const = default;

  // The recording behaviour in force: `recording` when set, else replay-buffer mode with a
  // desktop buffer between games when `desktop_buffer` is on and the source is not the game window.
  RecordingSettings effective_recording() const;
};

// Brings stored capture settings up to date: fills in `recording` (from `previous` when it has
// one, else the behaviour in force), then turns a game-window source into `auto`.
void upgrade_field(CaptureSettings& capture, const CaptureSettings* previous = nullptr);

}  // namespace ovist_protocol::settings

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
extern template struct TaggedCodec<settings::VideoSourceSetting>;
extern template struct RecordCodec<settings::DesktopBufferSettings>;
extern template struct TaggedCodec<settings::BetweenGames>;
extern template struct RecordCodec<settings::RecordingSettings>;
extern template struct RecordCodec<settings::CaptureSettings>;
}  // namespace ovist_protocol::json
