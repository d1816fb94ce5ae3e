// The capture device listing and the status encoders.
#include "capture/devices/capture_devices.h"

#include "capture/devices/monitors.h"
#include "capture/pipeline/surface.h"
#include "capture/platform/audio_devices.h"
#include "runtime/desktop_session.h"
#include "capture/platform/windows.h"

namespace ovist_capture::devices {

// Collects what capture can offer: encoders, monitors, windows and audio devices. The monitor
// records are reduced to a map from adapter LUID to adapter name, which the encoder records use to
// name the GPU they run on. When two monitors share a LUID, the later one's name stays in the map.
// The encoder list comes from the context, so asking for it may start discovery.
encoder::AdapterNames adapter_names(const std::vector<platform::MonitorDevice>& monitors) {
  encoder::AdapterNames names;
  for (const auto& monitor : monitors) names[monitor.adapter_luid] = monitor.adapter;
  return names;
}

ovist_protocol::status::CaptureDevices capture_devices(const encoder::CaptureContext& context) {
  // Enumerated once, so the encoder names and the monitor list rest on the same snapshot.
  const auto monitors = platform::monitor_devices();
  ovist_protocol::status::CaptureDevices devices;
  devices.encoders = encoder::encoder_infos(context.candidates(), adapter_names(monitors));
  devices.monitors = listed_monitors(monitors, ovist_runtime::desktop::wayland_session());
  devices.windows = platform::list_windows();
  devices.audio_devices = platform::audio_devices();
  devices.screen_capture = pipeline::screen_capture();
  return devices;
}

EncoderSummary encoder_summary(const encoder::CaptureContext& context) {
  const auto names = adapter_names(platform::monitor_devices());
  const auto& kept = context.candidates();
  return {encoder::hardware_encoder(kept, names), encoder::cpu_encoder(kept, names)};
}

}  // namespace ovist_capture::devices
