// The capture's throughput counters: buffer probes around the video encoder count frames and
// bytes and time each frame through it, and fire the session's first-frame notification once;
// snapshots turn them into `CaptureStats` over the interval since the previous snapshot. The
// probes run on three streaming threads; snapshots on the caller's.
#pragma once

#include <gst/gst.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "protocol/status/capture_stats.h"

namespace ovist_capture::stats {

using Clock = std::chrono::steady_clock;
// Runs once, on the encoder's output thread, when the first encoded buffer leaves it; must not
// block.
using FirstFrame = std::function<void()>;

inline constexpr std::size_t kMaxPendingEntries = 1024;

__extension__ typedef unsigned __int128 Nanos128;

class CaptureStatsState {
 public:
  CaptureStatsState(FirstFrame first_frame, Clock::time_point now);

  // The probes' updates, with the instant they saw the buffer.
  void on_queue_input();
  void on_encoder_input(Clock::time_point now);
  void on_encoder_output(std::uint64_t bytes, Clock::time_point now);

  // Statistics since the previous snapshot (the creation at first); droppedFrames counts from
  // the start: pacing drops plus the frames the leaky encoder-queue discarded.
  ovist_protocol::status::CaptureStats snapshot(std::uint64_t queue_level, std::uint64_t pacing_drops,
                                                Clock::time_point now);

 private:
  struct Counters {
    std::deque<Clock::time_point> pending;  // at most kMaxPendingEntries
    Nanos128 encode_ns = 0;
    std::uint64_t into_queue = 0;
    std::uint64_t into_encoder = 0;
    std::uint64_t encoded = 0;
    std::uint64_t bytes = 0;
    std::uint64_t samples = 0;
  };
  struct Baseline {
    Clock::time_point at;
    Nanos128 encode_ns = 0;
    std::uint64_t encoded = 0;
    std::uint64_t bytes = 0;
    std::uint64_t samples = 0;
  };
  std::mutex counters_m_;
  Counters counters_;  // counters_m_
  std::mutex baseline_m_;
  Baseline baseline_;  // baseline_m_, always taken after counters_m_
  std::mutex first_m_;
  FirstFrame first_frame_;  // first_m_, never held with another lock
};

// A new state whose baseline is now.
std::shared_ptr<CaptureStatsState> create(FirstFrame first_frame);

// Installs the probes on the encoder-queue's sink pad and the encoder's sink and src pads; each
// holds the state until its pad goes. A missing pad is logged ("no pad for stats probe") and
// that probe left out.
void attach_probes(const std::shared_ptr<CaptureStatsState>& state, GstElement* encoder_queue, GstElement* encoder);

// The snapshot now; the caller reads the queue level ("current-level-buffers") and the pacing
// drop count.
ovist_protocol::status::CaptureStats snapshot(CaptureStatsState& state, std::uint64_t queue_level,
                                              std::uint64_t pacing_drops);

}  // namespace ovist_capture::stats
