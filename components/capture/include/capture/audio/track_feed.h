// The input of a process stream: packets of 48 kHz float stereo read by a loopback capture are
// placed on a sample timeline against the appsrc's running time and pushed into the appsrc
// "audio{i}-include-{pid}" / "audio{i}-exclude-{pid}". Used by one capture thread per stream.
#pragma once

#include <gst/gst.h>

#include <chrono>
#include <cstdint>
#include <optional>

#include "capture/audio/track.h"
#include "capture/timeline/sample_timeline.h"

namespace ovist_capture::audio {

inline constexpr std::chrono::nanoseconds kLoopbackTolerance = std::chrono::milliseconds(40);
inline constexpr std::uint32_t kLoopbackRate = 48000;
inline constexpr std::uint32_t kLoopbackBytesPerFrame = 8;  // two float samples

struct LoopbackFeed {
  explicit LoopbackFeed(ElementRef appsrc_) : appsrc(std::move(appsrc_)) {}
  timeline::SampleTimeline timeline{kLoopbackTolerance, kLoopbackRate};
  ElementRef appsrc;
  std::uint32_t bytes_per_frame = kLoopbackBytesPerFrame;
};

struct LoopbackPacket {
  const void* data = nullptr;  // frames × 8 bytes of interleaved F32LE stereo; null: silence
  std::uint32_t frames = 0;
  bool silent = false;  // the device marked it silent: zeros whatever `data` holds
  bool discontinuity = false;
  std::optional<std::chrono::nanoseconds> age;  // from the first sample's capture to now
};

// The appsrc's running time (clock time minus base time, not below 0); none unless it plays
// with a clock.
std::optional<std::chrono::nanoseconds> running_time(GstElement* element);

// Places the packet and pushes it as one buffer; false when it was dropped because the appsrc
// has no running time yet (not playing). The push result itself is not examined.
bool push_packet(LoopbackFeed& feed, const LoopbackPacket& packet);

}  // namespace ovist_capture::audio
