// What one capture records, as the media backend fills it: the source, the picture, the encoder
// wishes, the audio tracks, the session's segment index and the frame tap. Every field is the
// caller's; the capture has no defaults of its own.
#pragma once

#include <chrono>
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
// The monitor whose `path` (its RandR name, the id of its MonitorInfo) is `name`. On a Wayland
// session the screen the portal shares, whatever the name.
struct Monitor {
  std::string name;
};
// The window whose X window id is `handle` in decimal, an optional leading "+".
struct Window {
  std::string handle;
};
using CaptureSource = std::variant<PrimaryMonitor, Monitor, Window>;

// How long a screen cast's stream may take to send its first picture unless the recorder is told
// otherwise: the stream is negotiated with the desktop first, which on a busy machine took more
// than the 4 s a stream that flows is given.
inline constexpr std::chrono::seconds kScreenCastFirstFrameLimit{20};

// What a capture through the screen cast portal hands the portal.
struct ScreenCastRequest {
  // The grant the last cast returned (empty: none): the user is not asked again while it holds.
  std::string restore_token;
  // The window the portal's dialog belongs to ("x11:<hex>", "wayland:<handle>"), or empty.
  std::string parent_window;
  // Where the start, on its own thread and whether or not it succeeds, puts the grant to keep
  // for the next cast once the portal has said (empty: none; the one sent was refused). Left
  // as it is when the portal was not asked or changed nothing. Optional.
  std::shared_ptr<std::optional<std::string>> next_grant;
  // How long the stream may take to send its first picture before the capture fails.
  std::chrono::seconds first_frame_limit = kScreenCastFirstFrameLimit;
};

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
  ScreenCastRequest screen_cast;
};

}  // namespace ovist_capture::session
