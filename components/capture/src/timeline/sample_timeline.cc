// Sample-counted placement of process-audio packets.
#include "capture/timeline/sample_timeline.h"

#include <cstdlib>

namespace ovist_capture::timeline {

using std::chrono::nanoseconds;

// The product needs 128 bits: in 64 it would overflow past about 18.4 billion samples. Fractions
// of a nanosecond are cut off, and a rate of 0 counts as 1.
nanoseconds samples_to_ns(std::uint64_t count, std::uint32_t rate) {
  __extension__ typedef unsigned __int128 U128;
  const U128 ns = static_cast<U128>(count) * 1'000'000'000U / (rate == 0 ? 1U : rate);
  return nanoseconds(static_cast<std::int64_t>(ns));
}

Placement place(SampleTimeline& t, nanoseconds running_time, const Packet& packet) {
  // Without an age, the packet is taken to have ended at running_time, so its start lies its own
  // length earlier.
  nanoseconds start = running_time - (packet.age ? *packet.age : samples_to_ns(packet.frames, t.rate));
  if (start < nanoseconds(0)) start = nanoseconds(0);

  std::uint64_t offset = 0;
  bool discontinuity = true;
  bool reanchor = !t.anchor || packet.discontinuity;
  if (!reanchor) {
    const nanoseconds expected = *t.anchor + samples_to_ns(t.samples, t.rate);
    const nanoseconds drift = expected > start ? expected - start : start - expected;
    // At 48000 Hz with anchor 0 and 480 samples counted, 10 ms is expected. A packet that starts
    // at 12 ms, under a 5 ms tolerance, is placed at 10 ms with no discontinuity; one at or past
    // the tolerance starts a new anchor.
    if (drift < t.tolerance) {
      offset = t.samples;
      t.samples += packet.frames;
      discontinuity = false;
    } else {
      reanchor = true;
    }
  }
  if (reanchor) {
    t.anchor = start;
    t.samples = packet.frames;
  }
  // Both ends are computed from the anchor, so rounding does not add up and one packet's end
  // equals the next one's pts.
  const nanoseconds pts = *t.anchor + samples_to_ns(offset, t.rate);
  const nanoseconds end = *t.anchor + samples_to_ns(t.samples, t.rate);
  return Placement{pts, end - pts, discontinuity};
}

}  // namespace ovist_capture::timeline
