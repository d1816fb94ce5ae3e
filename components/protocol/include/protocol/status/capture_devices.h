// What the recorder could capture on this PC: encoders, monitors, windows and audio devices.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/json.h"
#include "protocol/status/encoder_info.h"

namespace ovist_protocol::status {

namespace json = ovist_protocol::json;

// Describes the sources and encoders a recorder offers, as plain records that travel as JSON.
// CaptureDevices is the root: it gathers the lists of encoders, monitors, windows and audio
// devices and says how a monitor would be recorded. The entries hold no pointers or handles, just
// ids and descriptive values, so a copy stays readable but may no longer match the machine once
// devices or windows change.
struct MonitorInfo {
  std::string id;
  std::string name;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Signed, since a monitor left of or above the desktop's origin has negative coordinates.
  // Convert width and height to a signed type before adding them: -1920 plus an unsigned 1280
  // gives 4294966656, not -640.
  std::int32_t x = 0;
  std::int32_t y = 0;
  // A flag on the entry, so finding the primary monitor means searching the list; the type itself
  // does not ensure that exactly one entry has it set.
  bool primary = false;
  std::string adapter;

  static constexpr std::string_view kJsonName = "MonitorInfo";
  static constexpr auto fields() {
    using S = MonitorInfo;
    return json::fields(json::field("id", &S::id), json::field("name", &S::name), json::field("width", &S::width),
                        json::field("height", &S::height), json::field("x", &S::x), json::field("y", &S::y),
                        json::field("primary", &S::primary), json::field("adapter", &S::adapter));
  }
  bool operator==(const MonitorInfo&) const = default;
};

struct WindowInfo {
  std::string id;
  std::string title;
  // The system can give the number to another process once this one has ended, so it identifies
  // the program only while that process runs.
  std::uint32_t process_id = 0;
  std::string process_name;

  static constexpr std::string_view kJsonName = "WindowInfo";
  static constexpr auto fields() {
    using S = WindowInfo;
    return json::fields(json::field("id", &S::id), json::field("title", &S::title),
                        json::field("processId", &S::process_id), json::field("processName", &S::process_name));
  }
  bool operator==(const WindowInfo&) const = default;
};

enum class AudioDeviceKind { input, output };
// The strings stand in the order of the enumerators, as nothing else here ties a name to its
// value. A new kind needs its string at the same position and a higher count in EnumNames.
constexpr auto json_enum_names(AudioDeviceKind) {
  return json::EnumNames<2>{"AudioDeviceKind", {"input", "output"}};
}

struct AudioDeviceInfo {
  std::string id;
  std::string name;
  AudioDeviceKind kind = AudioDeviceKind::input;
  // Read it together with `kind`: inputs and outputs share one list, so the first default entry
  // found may be of the other kind.
  bool is_default = false;

  static constexpr std::string_view kJsonName = "AudioDeviceInfo";
  static constexpr auto fields() {
    using S = AudioDeviceInfo;
    return json::fields(json::field("id", &S::id), json::field("name", &S::name), json::field("kind", &S::kind),
                        json::field("isDefault", &S::is_default));
  }
  bool operator==(const AudioDeviceInfo&) const = default;
};

// How the recorder records a monitor on this PC: from the X server, or the monitor the screen
// cast portal shares where no X display serves it.
enum class ScreenCapture { x11, screen_cast_portal };
constexpr auto json_enum_names(ScreenCapture) {
  return json::EnumNames<2>{"ScreenCapture", {"x11", "screenCastPortal"}};
}

struct CaptureDevices {
  std::vector<EncoderInfo> encoders;
  std::vector<MonitorInfo> monitors;
  std::vector<WindowInfo> windows;
  std::vector<AudioDeviceInfo> audio_devices;
  // None where neither serves a capture (no display at all) and in simulated mode.
  std::optional<ScreenCapture> screen_capture;

  static constexpr std::string_view kJsonName = "CaptureDevices";
  static constexpr auto fields() {
    using S = CaptureDevices;
    // Without a value the screenCapture key is left out altogether, so clients have to accept its
    // absence. The four lists carry no such mark.
    return json::fields(json::field("encoders", &S::encoders), json::field("monitors", &S::monitors),
                        json::field("windows", &S::windows), json::field("audioDevices", &S::audio_devices),
                        json::field("screenCapture", &S::screen_capture).omit_if_none());
  }
  // The lists compare element by element in order, so the same devices listed in a different order
  // count as a change.
  bool operator==(const CaptureDevices&) const = default;
};

}  // namespace ovist_protocol::status

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
extern template struct RecordCodec<status::MonitorInfo>;
extern template struct RecordCodec<status::WindowInfo>;
extern template struct RecordCodec<status::AudioDeviceInfo>;
extern template struct RecordCodec<status::CaptureDevices>;
}  // namespace ovist_protocol::json
