// The GPU engine counters of a process on Linux: each open DRM file (a link to /dev/dri/...)
// has an fdinfo with cumulative busy time per engine class ("drm-engine-<class>: <n> ns"). Two
// readings a moment apart give each client's per-class load in percent.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "recorder/resource_meter/gpu_usage.h"

namespace ovist_recorder::platform {

// Busy nanoseconds per engine class of one DRM client.
using EngineTimes = std::map<std::string, std::uint64_t>;

// The client an fdinfo text describes, "{drm-pdev}/{drm-client-id}" (files of one client share
// it), and its engine times; nothing when the text has no engine counter.
struct DrmClient {
  std::string key;
  EngineTimes engines;
};
std::optional<DrmClient> parse_drm_fdinfo(std::string_view text, std::string_view fallback_key);

struct DrmReading {
  std::chrono::steady_clock::time_point at;
  std::map<std::string, EngineTimes> clients;
};

// The DRM clients of process `pid` under `proc` (normally /proc): nothing when the process has
// no DRM file open or its files cannot be listed.
std::optional<DrmReading> read_drm_clients(pid_t pid, const std::filesystem::path& proc = "/proc");

// Per-class loads between two readings, named "pid_{pid}_client_{key}_engtype_{class}". A
// client or class missing from `before`, or a counter that went back, gives no counter.
std::vector<gpu_usage::EngineCounter> engine_loads(const DrmReading& before, const DrmReading& now, std::uint32_t pid);

// Successive readings of one process's DRM clients: what gpu_usage::GpuUsage does on Linux.
// One thread at a time.
class DrmGpuLoad {
 public:
  // Takes the first reading, the baseline of the first sample.
  explicit DrmGpuLoad(std::uint32_t pid, std::filesystem::path proc = "/proc");
  // The busiest engine type's load since the last reading; nothing while the process has no
  // DRM file open, and at the first sample after it opens one (that reading is the baseline).
  std::optional<float> sample(std::uint32_t pid);

 private:
  std::filesystem::path proc_;
  std::optional<DrmReading> previous_;
};

}  // namespace ovist_recorder::platform
