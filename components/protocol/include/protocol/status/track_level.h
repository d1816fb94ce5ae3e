// One audio track's meter reading, as `audioLevels` carries it.
#pragma once

#include <chrono>
#include <string_view>

#include "protocol/json.h"
#include "protocol/quantities.h"

namespace ovist_protocol::status {

namespace json = ovist_protocol::json;

struct TrackLevel {
  AudioTrackId track_id;
  float peak_db = 0;
  float rms_db = 0;
  bool clipping = false;

  static constexpr std::string_view kJsonName = "TrackLevel";
  static constexpr auto fields() {
    using S = TrackLevel;
    return json::fields(json::field("trackId", &S::track_id), json::field("peakDb", &S::peak_db),
                        json::field("rmsDb", &S::rms_db), json::field("clipping", &S::clipping));
  }
  bool operator==(const TrackLevel&) const = default;
};

}  // namespace ovist_protocol::status

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
extern template struct RecordCodec<status::TrackLevel>;
}  // namespace ovist_protocol::json
