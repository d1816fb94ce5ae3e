// Turning per-engine counters into one process's GPU load.
#include "recorder/resource_meter/gpu_usage.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <string_view>

namespace ovist_recorder::gpu_usage {

float busiest_engine_load(std::span<const EngineCounter> counters, std::uint32_t pid) {
  // The underscore after the id keeps pid 12 from matching pid 123.
  const std::string prefix = fmt::format("pid_{}_", pid);
  constexpr std::string_view kMarker = "engtype_";
  std::map<std::string, double, std::less<>> per_type;
  for (const auto& c : counters) {
    if (!c.valid) continue;
    std::string_view name = c.instance;
    if (!name.starts_with(prefix)) continue;
    name.remove_prefix(prefix.size());
    if (auto at = name.find(kMarker); at != std::string_view::npos) name.remove_prefix(at + kMarker.size());
    per_type[std::string(name)] += c.value;
  }
  double busiest = 0;
  for (const auto& [type, sum] : per_type) busiest = std::max(busiest, sum);
  return static_cast<float>(std::min(busiest, 100.0));
}

}  // namespace ovist_recorder::gpu_usage
