// What one capture records, as the media backend fills it: the source, the picture, the encoder
// wishes, the audio tracks, the session's segment index and the frame tap. Every field is the
// caller's; the capture has no defaults of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "capture/audio/track.h"
#include "capture/levels/level.h"
#include "engine/index.h"
#include "protocol/quantities.h"
#include "protocol/settings/capture_settings.h"
#include "protocol/settings/video_codec.h"

namespace ovist_capture::session {

// The primary monitor, else the first one.
struct PrimaryMonitor {};
// The monitor whose `path` (its RandR name, the id of its MonitorInfo) is `name`.
struct Monitor {
  std::string name;
};
// The window whose X window id is `handle` in decimal, an optional leading "+".
struct Window {
  std::string handle;
};
using CaptureSource = std::variant<PrimaryMonitor, Monitor, Window>;

struct CaptureConfig {
  CaptureSource source;
  std::optional<std::uint32_t> max_height;  // none: the source's height
  std::uint32_t fps = 0;                    // 1 to 240
  ovist_protocol::settings::EncoderPreference encoder = ovist_protocol::settings::EncoderPreference::hardware;
  bool show_cursor = true;
  ovist_protocol::settings::VideoCodec codec = ovist_protocol::settings::VideoCodec::h264;
  ovist_protocol::settings::CaptureQuality quality = ovist_protocol::settings::CaptureQuality::balanced;
  std::vector<audio::CaptureAudioTrack> tracks;  // in track order
  std::shared_ptr<ovist_engine::index::SegmentIndex> segments;
  ovist_protocol::MediaTime segment_length{0};  // at least 0.5 s
  std::optional<levels::LevelCallback> level_callback;
  bool frame_tap = false;
  float frame_tap_fps = 0;
  std::uint32_t frame_tap_height = 0;
};

}  // namespace ovist_capture::session
