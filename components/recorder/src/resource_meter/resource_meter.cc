// The meter thread. Memory is the resident set read from /proc; the GPU load comes from the
// process's DRM files. A part whose source cannot be opened is skipped, the other goes on.
#include "recorder/resource_meter/resource_meter.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <system_error>
#include <thread>

#include "recorder/resource_meter/platform/process_memory.h"
#include "recorder/resource_meter/gpu_usage.h"
#include "runtime/log.h"

namespace ovist_recorder::session_stats {
namespace {

constexpr const char* kTarget = "ovist_recorder::session_stats";

// Linux keeps 15 bytes of a thread's name.
void name_this_thread() {
  const std::string name(kThreadName.substr(0, 15));
  (void)pthread_setname_np(pthread_self(), name.c_str());
}

// Caller holds state.m.
void apply(MeterState& state, std::optional<std::uint64_t> memory, std::optional<float> gpu) {
  if (memory) state.peak_memory = std::max(state.peak_memory.value_or(0), *memory);
  if (gpu) {
    state.gpu_total += static_cast<double>(*gpu);
    state.gpu_samples += 1;
  }
}

void meter(std::shared_ptr<MeterState> state, std::shared_ptr<StopFlag> stop) {
  name_this_thread();
  const auto pid = static_cast<std::uint32_t>(::getpid());
  auto memory = platform::ProcessMemory::open(static_cast<pid_t>(pid));
  auto gpu = gpu_usage::GpuUsage::open(pid);
  for (;;) {
    {
      std::unique_lock lk(stop->m);
      if (stop->cv.wait_for(lk, kSamplePeriod, [&] { return stop->stopped; })) break;
    }
    std::optional<std::uint64_t> bytes = memory ? memory->resident_bytes() : std::nullopt;
    std::optional<float> load = gpu ? gpu->sample(pid) : std::nullopt;
    std::lock_guard lk(state->m);
    {
      std::lock_guard stop_lk(stop->m);
      if (stop->stopped) break;  // the owner has read its result
    }
    apply(*state, bytes, load);
  }
}

}  // namespace

void add_sample(MeterState& state, std::optional<std::uint64_t> memory, std::optional<float> gpu) {
  std::lock_guard lk(state.m);
  apply(state, memory, gpu);
}

void raise(StopFlag& stop) {
  {
    std::lock_guard lk(stop.m);
    stop.stopped = true;
  }
  stop.cv.notify_all();
}

ResourceMeter start_resource_meter() {
  ResourceMeter handles{std::make_shared<MeterState>(), std::make_shared<StopFlag>()};
  try {
    std::thread(meter, handles.state, handles.stop).detach();
  } catch (const std::system_error& e) {
    OVIST_LOG_WARN(kTarget, "cannot start the resource meter", {"err", e.what()});
  }
  return handles;
}

ResourceSample stop_resource_meter(const ResourceMeter& meter) {
  raise(*meter.stop);
  std::lock_guard lk(meter.state->m);
  ResourceSample out;
  out.peak_memory = meter.state->peak_memory;
  if (meter.state->gpu_samples > 0)
    out.gpu_percent = static_cast<float>(meter.state->gpu_total / meter.state->gpu_samples);
  return out;
}

}  // namespace ovist_recorder::session_stats
