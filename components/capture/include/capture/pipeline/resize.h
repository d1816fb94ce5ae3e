// A source whose picture changes size while it records: a game's window detected while still
// tiled that then goes fullscreen, a monitor whose mode changes. The source announces the new
// size with new caps; from then on the encoder is given the output size that the size rule makes
// of it, at the bitrate of that size. The encoder starts over with a keyframe at the new size and
// the segment muxer starts the next segment there (one size a file). The graph builder attaches
// it; its probes run on the streaming threads.
#pragma once

#include <gst/gst.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "capture/encoder/candidates.h"
#include "capture/pipeline/graph_rules.h"
#include "protocol/settings/capture_settings.h"

namespace ovist_capture::pipeline {

// What the output size and the bitrate are made of, besides the source's size.
struct SizeRule {
  std::optional<std::uint32_t> max_height;
  std::uint32_t fps = 0;
  std::uint32_t gop = 0;
  ovist_protocol::settings::CaptureQuality quality{};
  encoder::EncoderCandidate candidate;
  std::string format;  // the raw format the encoder is fed
};

struct PictureSize {
  int width = 0;
  int height = 0;
  bool operator==(const PictureSize&) const = default;
};

// The width and height of video caps (their first structure), or of a caps event; none when
// either is missing.
std::optional<PictureSize> picture_size(const GstCaps* caps);
std::optional<PictureSize> caps_event_size(GstEvent* event);

// When the encoder switches to a new output size. A switch restarts the encoder and starts a
// segment, so switches come at most once per `kSwitchInterval`: a window resized by dragging
// records at its size of that moment, letterboxed into the last size taken meanwhile, and at its
// final size once it rests. Plain; the caller locks.
class SizeSwitch {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kSwitchInterval{500};

  explicit SizeSwitch(OutputSize initial) : output_(initial) {}
  // The source asks for `wanted`: the size to switch to now, if any.
  std::optional<OutputSize> wanted(OutputSize wanted, Clock::time_point now);
  // A frame passes: a size held back that is due now, if any.
  std::optional<OutputSize> frame(Clock::time_point now);
  OutputSize output() const { return output_; }

 private:
  std::optional<OutputSize> take(OutputSize size, Clock::time_point now);
  OutputSize output_;
  std::optional<OutputSize> held_;
  std::optional<Clock::time_point> last_;
};

// The encoder's input caps: `format`, the size, square pixels. Owned by the caller.
GstCaps* encode_caps(const std::string& format, OutputSize size);

// Watches the caps that reach `scaler` (the element that scales the source for the encoder) and
// points `encode_filter` (the capsfilter after it) at the output size of each new source size, as
// `SizeSwitch` allows; watches the caps that reach `encoder` and sets its bitrate for each new
// picture size. `initial` is the size the graph was built with. Holds a reference to the filter
// until the probes go.
void follow_source_size(GstElement* scaler, GstElement* encode_filter, GstElement* encoder, SizeRule rule,
                        OutputSize initial);

}  // namespace ovist_capture::pipeline
