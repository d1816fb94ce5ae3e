// The resource meter of a recording session: a thread that samples the recorder's own process
// every 2 s for its memory use and GPU load, for the session statistics' peak memory and
// average GPU load. Capture orchestration starts it with a session and stops it at the end.
// What it reads of Linux (/proc memory, DRM fdinfo) is in `platform/` beside it.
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

// One sample into the record: a memory value raises the peak (or sets it), a GPU value is
// added to the total and counted. Either may be absent. Takes the record's lock.
void add_sample(MeterState& state, std::optional<std::uint64_t> memory, std::optional<float> gpu);

// Raises the flag and wakes the thread; later calls do nothing more.
void raise(StopFlag& stop);

// The owner's handle. Releasing it stops the thread too, so a capture record dropped without
// its statistics leaves no meter running. Move-only.
struct ResourceMeter {
  std::shared_ptr<MeterState> state;
  std::shared_ptr<StopFlag> stop;

  ResourceMeter(std::shared_ptr<MeterState> s, std::shared_ptr<StopFlag> f) : state(std::move(s)), stop(std::move(f)) {}
  ResourceMeter(ResourceMeter&& other) noexcept = default;
  ResourceMeter& operator=(ResourceMeter&& other) noexcept {
    if (this != &other) {
      release();
      state = std::move(other.state);
      stop = std::move(other.stop);
    }
    return *this;
  }
  ResourceMeter(const ResourceMeter&) = delete;
  ResourceMeter& operator=(const ResourceMeter&) = delete;
  ~ResourceMeter() { release(); }

 private:
  void release() {
    if (stop) raise(*stop);
  }
};

// Starts the meter thread. Never fails: when the thread cannot start it logs WARN "cannot start
// the resource meter" with `err`, and the stop gives an empty sample.
ResourceMeter start_resource_meter();

// Stops the thread (without waiting for it; it takes no further sample) and returns what it
// found. A meter stopped before its first sample, 2 s after the start, gives an empty sample.
ResourceSample stop_resource_meter(const ResourceMeter& meter);

}  // namespace ovist_recorder::session_stats
