// Track levels: the `level` element at the end of every track chain, and the reading one of its
// messages gives. The thread that reads a graph's bus (capture, meter or audio test) turns each
// message into a reading and hands it to the level callback.
#pragma once

#include <gst/gst.h>

#include <cstdint>
#include <functional>
#include <optional>

#include "capture/error.h"

namespace ovist_capture::levels {

// Called on the bus thread once per level message, about 20 times a second per track: it must be
// safe to call from another thread and must not block for long.
using LevelCallback = std::function<void(std::uint64_t track, float peak_db, float rms_db)>;

// One level message: the track's index in the track list and its levels in dBFS, never below -90.
struct TrackLevelReading {
  std::uint64_t track = 0;
  float peak_db = -90.0F;
  float rms_db = -90.0F;

  bool operator==(const TrackLevelReading&) const = default;
};

inline constexpr const char* kLevelPrefix = "track-level-";

// The level meter of track `index` ("track-level-{index}", a reading every 50 ms), floating; or
// `MissingElement` "level".
CaptureResult<GstElement*> level_element(std::uint64_t index);

// The reading of a level element message from a "track-level-N" element; none for any other
// message or one without per-channel "peak" and "rms" values.
std::optional<TrackLevelReading> parse_level(GstMessage* message);

// The levels of per-channel peak and RMS values in dB: the loudest peak, and the mean power of
// the channels (a NaN channel counts as silence), both floored at -90.
float peak_level(const double* peaks, std::size_t count);
float rms_level(const double* rms, std::size_t count);

}  // namespace ovist_capture::levels
