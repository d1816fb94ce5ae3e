// The GPUs that drive monitors, each once, with its driver version; the recorder reports them
// once after loading the media framework.
#pragma once

#include <vector>

#include "capture/platform/adapters.h"
#include "capture/platform/monitors.h"
#include "protocol/status/gpu_info.h"

namespace ovist_capture::devices {

// One entry per named adapter in monitor order, the primary monitor's first; the driver from
// the first adapter entry of the same name. An adapter that drives no monitor is not listed.
std::vector<ovist_protocol::status::GpuInfo> list_gpus(const std::vector<platform::MonitorDevice>& monitors,
                                                       const std::vector<platform::AdapterRegistryEntry>& adapters);

// The same over this PC's monitors and adapters; empty under Xvfb.
std::vector<ovist_protocol::status::GpuInfo> list_gpus();

}  // namespace ovist_capture::devices
