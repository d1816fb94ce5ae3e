// A capture's statistics counters, added to at every statistics sample, and their summary into
// the session's `SessionStats` when the capture ends. Capture orchestration keeps one
// `CaptureTiming` per capture; orchestrator task only.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "protocol/games/game_ref.h"
#include "protocol/id.h"
#include "protocol/library/session.h"
#include "protocol/quantities.h"
#include "protocol/status/capture_stats.h"
#include "protocol/status/diagnostics_report.h"
#include "recorder/resource_meter/resource_meter.h"

namespace ovist_recorder::session_stats {

struct CaptureTiming {
  // None when the capture has no meter (tests, or a meter never started).
  std::optional<ResourceMeter> meter;
  ovist_protocol::UnixMillis started_at{};
  std::chrono::steady_clock::time_point started{};
  // The instant of the last sample; the capture's start before the first.
  std::chrono::steady_clock::time_point last_sample{};
  // Summed over the samples: seconds, frames, encode milliseconds and kilobit-seconds.
  double seconds = 0;
  double frames = 0;
  double encode_ms = 0;
  double kilobit_seconds = 0;
  std::uint64_t dropped_frames = 0;

  // Adds one sample taken at `now`: dt since the last sample (none before the start), fps × dt
  // frames, their encode time and bitrate × dt kilobits; the dropped count only rises.
  void add(const ovist_protocol::status::CaptureStats& stats, std::chrono::steady_clock::time_point now);
};

// Stops the meter (when there is one) and condenses the counters. None when no time was
// summed, so a capture without samples leaves the stored statistics alone.
std::optional<ovist_protocol::status::SessionStats> summarize(CaptureTiming& timing,
                                                              const ovist_protocol::SessionId& session,
                                                              ovist_protocol::library::SessionKind kind,
                                                              std::optional<ovist_protocol::games::GameRef> game,
                                                              ovist_protocol::UnixMillis ended_at);

}  // namespace ovist_recorder::session_stats
