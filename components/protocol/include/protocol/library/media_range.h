// A span of media time, and the audio treatment of one track of a media job.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "protocol/json.h"
#include "protocol/quantities.h"

namespace ovist_protocol::library {

namespace json = ovist_protocol::json;

// [start, end) in microseconds; empty when end is not after start.
struct MediaRange {
  MediaTime start;
  MediaTime end;

  bool empty() const { return !(start < end); }

  static constexpr std::string_view kJsonName = "MediaRange";
  static constexpr auto fields() {
    using S = MediaRange;
    return json::fields(json::field("start", &S::start), json::field("end", &S::end));
  }
  bool operator==(const MediaRange&) const = default;
};

// One audio track of a job: its gain and the spans to silence, on the job's clock.
struct AudioTrackMix {
  AudioTrackId track_id;
  float gain = 1.0F;
  std::vector<MediaRange> mutes;

  static constexpr std::string_view kJsonName = "AudioTrackMix";
  static constexpr auto fields() {
    using S = AudioTrackMix;
    return json::fields(json::field("trackId", &S::track_id), json::field("gain", &S::gain),
                        json::field("mutes", &S::mutes));
  }
  bool operator==(const AudioTrackMix&) const = default;
};

}  // namespace ovist_protocol::library

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
extern template struct RecordCodec<library::MediaRange>;
extern template struct RecordCodec<library::AudioTrackMix>;
}  // namespace ovist_protocol::json
