// The load the recorder's own process puts on the graphics processor: per-engine counters of
// the process, summed per engine type, the busiest type counting. On Linux the counters come
// from the DRM fdinfo of the process's open DRM files.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace ovist_recorder::gpu_usage {

// One engine instance's load in percent. Instance names read
// "pid_{pid}_..._engtype_{type}"; `valid` is false for a counter that could not be read.
struct EngineCounter {
  std::string instance;
  double value = 0;
  bool valid = true;
};

// The load of process `pid`: the valid counters whose instance starts with "pid_{pid}_", summed
// per engine type (the text after the first "engtype_", else the whole rest), the largest sum,
// at most 100; 0 when none matches. Pure.
float busiest_engine_load(std::span<const EngineCounter> counters, std::uint32_t pid);

// Owned by the resource meter's thread; not shared.
class GpuUsage {
 public:
  // Nothing when the system offers no per-process GPU counters. Reads the counters once, so
  // the first sample has a previous value to compute a rate from.
  static std::optional<GpuUsage> open(std::uint32_t pid);
  GpuUsage(GpuUsage&&) noexcept;
  GpuUsage& operator=(GpuUsage&&) noexcept;
  ~GpuUsage();

  // The load of `pid` since the previous sample, 0 to 100; nothing when it cannot be read this
  // time (on Linux also while the process has no DRM file open, and at the first sample after
  // it opens one, which only sets the baseline).
  std::optional<float> sample(std::uint32_t pid);

  struct State;

 private:
  explicit GpuUsage(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace ovist_recorder::gpu_usage
