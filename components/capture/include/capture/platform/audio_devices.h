// The audio endpoints a track can record, from the PulseAudio server (or PipeWire's pulse
// server): its sources, where the monitor of a sink is an output device. Asked afresh each call
// by a short blocking client; used by the capture device list.
#pragma once

#include <chrono>
#include <vector>

#include "protocol/status/capture_devices.h"

namespace ovist_capture::platform {

// The server's sources in its order: a sink's monitor as `output` named by the sink, any other
// source as `input`; ids are source names. `is_default` marks the default sink's monitor and the
// default source. Empty when no server answers within `limit`; never fails.
std::vector<ovist_protocol::status::AudioDeviceInfo> audio_devices(
    std::chrono::milliseconds limit = std::chrono::milliseconds(2000));

}  // namespace ovist_capture::platform
