// Gap-free timestamps for audio captured outside the media framework (process audio): packets
// are counted in samples from an anchor and re-anchored to the measured capture time only when
// the two drift apart by the tolerance or the device marks a gap. Used by one thread per stream.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace ovist_capture::timeline {

struct SampleTimeline {
  SampleTimeline(std::chrono::nanoseconds tolerance_, std::uint32_t rate_)
      : tolerance(tolerance_), rate(rate_ == 0 ? 1 : rate_) {}

  std::chrono::nanoseconds tolerance;
  std::optional<std::chrono::nanoseconds> anchor;  // running time of sample 0; none before the first packet
  std::uint64_t samples = 0;                       // samples since the anchor
  std::uint32_t rate;                              // Hz, never 0
};

struct Packet {
  // Time from the capture of the packet's first sample to now; none without a device timestamp.
  std::optional<std::chrono::nanoseconds> age;
  std::uint32_t frames = 0;  // samples per channel
  bool discontinuity = false;
};

struct Placement {
  std::chrono::nanoseconds pts{0};
  std::chrono::nanoseconds duration{0};
  bool discontinuity = false;
};

// Places one packet read at `running_time` and advances the timeline.
Placement place(SampleTimeline& timeline, std::chrono::nanoseconds running_time, const Packet& packet);

// count / rate seconds in nanoseconds, truncated (128-bit intermediate).
std::chrono::nanoseconds samples_to_ns(std::uint64_t count, std::uint32_t rate);

}  // namespace ovist_capture::timeline
