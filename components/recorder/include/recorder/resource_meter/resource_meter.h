// The resource meter of a recording session: a thread that samples the recorder's own process
// every 2 s for its memory use and GPU load, for the session statistics' peak memory and
// average GPU load. Capture orchestration starts it with a session and stops it at the end.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

namespace ovist_recorder::session_stats {

inline constexpr std::chrono::seconds kSamplePeriod{2};
inline constexpr std::string_view kThreadName = "ovist-resource-meter";

// What the samples found; a part nobody sampled stays absent.
struct ResourceSample {
  std::optional<std::uint64_t> peak_memory;
  std::optional<float> gpu_percent;
  friend bool operator==(const ResourceSample&, const ResourceSample&) = default;
};

// Shared by the meter thread and the owner; guarded by `m`.
struct MeterState {
  std::mutex m;
  std::optional<std::uint64_t> peak_memory;
  double gpu_total = 0;
  std::uint32_t gpu_samples = 0;
};

// Set once by the stop; the thread waits on it between samples, so it ends at once.
struct StopFlag {
  std::mutex m;
  std::condition_variable cv;
  bool stopped = false;
};

struct ResourceMeter {
  std::shared_ptr<MeterState> state;
  std::shared_ptr<StopFlag> stop;
};

// Starts the meter thread. Never fails: when the thread cannot start it logs WARN "cannot start
// the resource meter" with `err`, and the stop gives an empty sample.
ResourceMeter start_resource_meter();

// Stops the thread (without waiting for it; it takes no further sample) and returns what it
// found. A meter stopped before its first sample, 2 s after the start, gives an empty sample.
ResourceSample stop_resource_meter(const ResourceMeter& meter);

}  // namespace ovist_recorder::session_stats
