// The GPU list: adapters in the order of the monitors they drive, named by the monitor records.
#include "capture/devices/gpus.h"

#include <algorithm>

namespace ovist_capture::devices {

using ovist_protocol::status::GpuDriver;
using ovist_protocol::status::GpuInfo;

// Builds the GPU list from two sources: the monitor records decide which adapters appear and in
// what order, and the registry entries only add driver details. An adapter that drives no monitor
// is therefore left out, and monitors whose adapters have the same name share one entry.
std::vector<GpuInfo> list_gpus(const std::vector<platform::MonitorDevice>& monitors,
                               const std::vector<platform::AdapterRegistryEntry>& adapters) {
  std::vector<const platform::MonitorDevice*> order;
  for (const auto& monitor : monitors) order.push_back(&monitor);
  // The stable sort moves the primary monitor's adapter to the front and keeps the rest in place:
  // B, A (primary), C becomes A, B, C.
  std::stable_sort(order.begin(), order.end(), [](const auto* a, const auto* b) { return a->primary && !b->primary; });

  std::vector<GpuInfo> result;
  for (const auto* monitor : order) {
    const std::string& name = monitor->adapter;
    if (name.empty()) continue;
    if (std::any_of(result.begin(), result.end(), [&](const GpuInfo& g) { return g.name == name; })) continue;
    GpuInfo gpu;
    gpu.name = name;
    gpu.vendor = ovist_protocol::settings::gpu_vendor(name);
    auto entry = std::find_if(adapters.begin(), adapters.end(), [&](const auto& e) { return e.driver_desc == name; });
    // Without a registry entry of exactly this name the GPU is still listed, just with no driver.
    if (entry != adapters.end()) {
      GpuDriver driver;
      driver.version = platform::driver_version_text(gpu.vendor, entry->driver_version);
      if (entry->driver_date) driver.date = platform::driver_date_iso(*entry->driver_date);
      gpu.driver = std::move(driver);
    }
    result.push_back(std::move(gpu));
  }
  return result;
}

std::vector<GpuInfo> list_gpus() { return list_gpus(platform::monitor_devices(), platform::display_adapters()); }

}  // namespace ovist_capture::devices
