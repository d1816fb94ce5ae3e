// Audio endpoints from the PulseAudio server: its defaults, sinks and sources over one short
// connection, the whole listing within one deadline.
#include "capture/platform/audio_devices.h"

#include <algorithm>
#include <string>

#include "capture/platform/pulse.h"
#include "runtime/log.h"

namespace ovist_capture::platform {

namespace {

constexpr const char* kAudioDevicesTarget = "ovist_capture::devices";

using Clock = std::chrono::steady_clock;
using ovist_protocol::status::AudioDeviceInfo;
using ovist_protocol::status::AudioDeviceKind;

// Never less than 1 ms, so a step that begins after the deadline is given a short positive limit,
// not zero or a negative one.
std::chrono::milliseconds left(Clock::time_point deadline) {
  return std::max(std::chrono::milliseconds(1),
                  std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
}

}  // namespace

std::vector<AudioDeviceInfo> audio_devices(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  auto client = PulseClient::connect("halvane-devices", limit);
  if (!client) {
    OVIST_LOG_WARN(kAudioDevicesTarget, "listing audio devices failed", {"error", client.error()});
    return {};
  }
  auto server = client->server_info(left(deadline));
  // Each step runs only if the one before it succeeded; otherwise its error is handed on. Testing
  // sources alone therefore covers all three, and the later uses of sinks and server are valid.
  auto sinks = server ? client->sinks(left(deadline)) : std::unexpected(server.error());
  auto sources = sinks ? client->sources(left(deadline)) : std::unexpected(sinks.error());
  if (!sources) {
    OVIST_LOG_WARN(kAudioDevicesTarget, "listing audio devices failed", {"error", sources.error()});
    return {};
  }

  std::vector<AudioDeviceInfo> result;
  for (const auto& source : *sources) {
    AudioDeviceInfo device;
    device.id = source.name;
    // The description may be empty; the raw name then serves as the label.
    device.name = source.description.empty() ? source.name : source.description;
    if (source.is_monitor) {
      // An output device: named and made default by its sink.
      device.kind = AudioDeviceKind::output;
      // An output is listed through its monitor source, so the id stays the source's while the
      // name and the default mark come from the sink that lists it as monitor_source. A monitor
      // with no such sink keeps its own name and leaves is_default untouched.
      auto sink = std::find_if(sinks->begin(), sinks->end(), [&](const auto& s) { return s.monitor_source == source.name; });
      if (sink != sinks->end()) {
        if (!sink->description.empty()) device.name = sink->description;
        device.is_default = sink->name == server->default_sink;
      }
    } else {
      device.kind = AudioDeviceKind::input;
      device.is_default = source.name == server->default_source;
    }
    result.push_back(std::move(device));
  }
  return result;
}

}  // namespace ovist_capture::platform
