// A snapshot of the recorder's health for diagnosis, and the statistics of the last session.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/games/game_ref.h"
#include "protocol/id.h"
#include "protocol/json.h"
#include "protocol/library/diagnostic_entry.h"
#include "protocol/library/library_stats.h"
#include "protocol/library/session.h"
#include "protocol/library/volume_status.h"
#include "protocol/quantities.h"
#include "protocol/status/cloud_link.h"
#include "protocol/status/recorder_status.h"
#include "protocol/status/upload_status.h"

namespace ovist_protocol::status {

namespace json = ovist_protocol::json;

// The version of the local API the report names.
inline constexpr std::uint32_t kApiVersion = 1;

// Used in two places: as the optional last_session of the report below, and as the result of
// read_last_session(), which makes it from stored text.
struct SessionStats {
  SessionId session_id;
  library::SessionKind kind = library::SessionKind::buffer;
  std::optional<games::GameRef> game;
  UnixMillis started_at{};
  UnixMillis ended_at{};
  std::uint64_t frames = 0;
  std::uint64_t dropped_frames = 0;
  float encode_ms_per_frame = 0;
  float fps = 0;
  std::uint32_t bitrate_kbps = 0;
  // Optional, so that a session without a figure stays distinct from one that measured 0.
  std::optional<float> gpu_percent;
  std::optional<std::uint64_t> peak_memory;

  static constexpr std::string_view kJsonName = "SessionStats";
  static constexpr auto fields() {
    using S = SessionStats;
    // The keys are written by hand, so renaming a member leaves the JSON as it was. `game`,
    // `gpuPercent` and `peakMemory` may be none but have no omit_if_none().
    return json::fields(json::field("sessionId", &S::session_id), json::field("kind", &S::kind),
                        json::field("game", &S::game), json::field("startedAt", &S::started_at),
                        json::field("endedAt", &S::ended_at), json::field("frames", &S::frames),
                        json::field("droppedFrames", &S::dropped_frames),
                        json::field("encodeMsPerFrame", &S::encode_ms_per_frame), json::field("fps", &S::fps),
                        json::field("bitrateKbps", &S::bitrate_kbps), json::field("gpuPercent", &S::gpu_percent),
                        json::field("peakMemory", &S::peak_memory));
  }
  // Compares the floats exactly; a NaN in one of them makes a record unequal even to itself.
  bool operator==(const SessionStats&) const = default;
};

struct DiagnosticsReport {
  DeviceId device_id;
  UnixMillis generated_at{};
  std::string app_version;
  std::string os;
  // Starts as kApiVersion, so a report built here names version 1 without the builder setting it.
  std::uint32_t api_version = kApiVersion;
  RecorderStatus status;
  library::LibraryStats library;
  CloudLink cloud;
  std::vector<library::DiagnosticEntry> recent_failures;
  std::vector<library::VolumeStatus> volumes;
  UploadStatus uploads;
  std::optional<SessionStats> last_session;
  // The port the local API listens on (not the default one when another user holds that).
  std::optional<std::uint16_t> api_port;

  static constexpr std::string_view kJsonName = "DiagnosticsReport";
  static constexpr auto fields() {
    using S = DiagnosticsReport;
    // The marks differ by member. `volumes` and `uploads` are defaulted(), with an empty list and
    // a default UploadStatus as their initial values, while `lastSession` and `apiPort` leave
    // their keys out when they hold none. The other entries have no mark, so a new member needs a
    // choice between these forms.
    return json::fields(json::field("deviceId", &S::device_id), json::field("generatedAt", &S::generated_at),
                        json::field("appVersion", &S::app_version), json::field("os", &S::os),
                        json::field("apiVersion", &S::api_version), json::field("status", &S::status),
                        json::field("library", &S::library), json::field("cloud", &S::cloud),
                        json::field("recentFailures", &S::recent_failures),
                        json::field("volumes", &S::volumes).defaulted(),
                        json::field("uploads", &S::uploads).defaulted(),
                        json::field("lastSession", &S::last_session).omit_if_none(),
                        json::field("apiPort", &S::api_port).omit_if_none());
  }
  // Includes generated_at, so two reports with the same content but made at different times are
  // unequal.
  bool operator==(const DiagnosticsReport&) const = default;
};

// The stored `last_session_stats` text as statistics; none when it does not read.
std::optional<SessionStats> read_last_session(std::string_view stored);

}  // namespace ovist_protocol::status

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
// SessionStats needs its own line because it is a record in its own right, not just a part of the
// report. Each of the two declarations relies on an explicit instantiation in the library.
extern template struct RecordCodec<status::SessionStats>;
extern template struct RecordCodec<status::DiagnosticsReport>;
}  // namespace ovist_protocol::json
