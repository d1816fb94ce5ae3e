// One audio track's meter reading, and the batching of readings into `audioLevels`.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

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

// The floor of the meter: quieter channels, and values that are not numbers, read as this.
inline constexpr float kSilenceDb = -90.0f;
// A peak at or above this is clipping.
inline constexpr float kClippingDb = -0.5f;

// Keeps, per track, the highest peak and RMS level between two batches. A batch goes out when a
// reading arrives for a track the batch already holds and at least 40 ms have passed since the
// previous batch.
class LevelBatcher {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kMinInterval{40};

  // One reading of one track: a peak and an RMS level per channel, in dB.
  std::optional<std::vector<TrackLevel>> add(const AudioTrackId& track, const std::vector<float>& peak_db,
                                             const std::vector<float>& rms_db, Clock::time_point now);

 private:
  void merge(const AudioTrackId& track, float peak, float rms);
  std::vector<TrackLevel> batch_;
  Clock::time_point last_batch_{};
};

}  // namespace ovist_protocol::status

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
extern template struct RecordCodec<status::TrackLevel>;
}  // namespace ovist_protocol::json
