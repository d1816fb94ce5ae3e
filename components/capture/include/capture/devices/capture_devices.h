// What the recorder could capture (encoders, monitors, windows, audio endpoints) and the two
// encoders its status names. Blocking; the GStreamer backend calls them on the worker pool.
#pragma once

#include <optional>
#include <vector>

#include "capture/encoder/context.h"
#include "capture/encoder/info.h"
#include "capture/platform/monitors.h"
#include "protocol/status/capture_devices.h"

namespace ovist_capture::devices {

// Adapter LUID → adapter name over the monitors, a later monitor replacing an earlier one.
encoder::AdapterNames adapter_names(const std::vector<platform::MonitorDevice>& monitors);

// Asking for the encoders runs the encoder discovery if it has not run yet.
ovist_protocol::status::CaptureDevices capture_devices(const encoder::CaptureContext& context);

struct EncoderSummary {
  std::optional<ovist_protocol::status::EncoderInfo> encoder;      // the hardware encoder
  std::optional<ovist_protocol::status::EncoderInfo> cpu_encoder;  // the CPU encoder
};
EncoderSummary encoder_summary(const encoder::CaptureContext& context);

}  // namespace ovist_capture::devices
