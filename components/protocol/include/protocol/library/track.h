// The tracks of a recorded session: the video track and one a recorded audio track.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/json.h"
#include "protocol/quantities.h"
#include "protocol/settings/audio_settings.h"
#include "protocol/settings/video_codec.h"

namespace ovist_protocol::library {

namespace json = ovist_protocol::json;

// Describes a session's tracks as JSON records. A TrackInfo pairs an index and a label with a
// TrackKind, which holds either the video or the audio alternative; the alternative's `kTag` tells
// the two apart in JSON. Session keeps these in its `tracks` list.
struct VideoTrack {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t fps = 0;
  settings::VideoCodec codec = settings::VideoCodec::h264;
  static constexpr std::string_view kTag = "video";
  static constexpr auto fields() {
    using S = VideoTrack;
    return json::fields(json::field("width", &S::width), json::field("height", &S::height),
                        json::field("fps", &S::fps), json::field("codec", &S::codec));
  }
  bool operator==(const VideoTrack&) const = default;
};

struct AudioTrack {
  AudioTrackId track_id;
  settings::AudioTrackSource source;
  std::uint32_t sample_rate = 0;
  // Eight bits hold at most 255 channels; 0 stands until the real count is filled in.
  std::uint8_t channels = 0;
  static constexpr std::string_view kTag = "audio";
  static constexpr auto fields() {
    using S = AudioTrack;
    return json::fields(json::field("trackId", &S::track_id), json::field("source", &S::source),
                        json::field("sampleRate", &S::sample_rate), json::field("channels", &S::channels));
  }
  bool operator==(const AudioTrack&) const = default;
};

// Holds one alternative at a time. A further kind of track needs its own distinct `kTag` and a
// place in this list.
struct TrackKind : json::Tagged<VideoTrack, AudioTrack> {
  static constexpr std::string_view kJsonName = "TrackKind";
  using Tagged::Tagged;
};

struct TrackInfo {
  std::uint32_t index = 0;
  TrackKind kind;
  std::string label;

  static constexpr std::string_view kJsonName = "TrackInfo";
  static constexpr auto fields() {
    using S = TrackInfo;
    return json::fields(json::field("index", &S::index), json::field("kind", &S::kind),
                        json::field("label", &S::label));
  }
  // Compares member by member, so two tracks that differ only in `label` are unequal.
  bool operator==(const TrackInfo&) const = default;
};

}  // namespace ovist_protocol::library

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
extern template struct TaggedCodec<library::TrackKind>;
extern template struct RecordCodec<library::TrackInfo>;
}  // namespace ovist_protocol::json
