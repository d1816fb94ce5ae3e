// The statistics counters of a capture and their summary.
#include "recorder/session_stats/summarize.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ovist_recorder::session_stats {

// Weights each sample by the time since the one before: 60 fps over 2 s adds 120 frames, and at 5
// ms per frame 600 ms of encoding.
void CaptureTiming::add(const ovist_protocol::status::CaptureStats& stats, std::chrono::steady_clock::time_point now) {
  // A time that hasn't advanced counts as zero seconds, so the totals never shrink.
  const double dt = now > last_sample ? std::chrono::duration<double>(now - last_sample).count() : 0.0;
  last_sample = now;
  seconds += dt;
  frames += static_cast<double>(stats.fps) * dt;
  encode_ms += static_cast<double>(stats.fps) * dt * static_cast<double>(stats.encode_ms_per_frame);
  kilobit_seconds += static_cast<double>(stats.bitrate_kbps) * dt;
  // Taken as a running total, so the largest value is kept rather than a sum.
  dropped_frames = std::max(dropped_frames, stats.dropped_frames);
}

namespace {

// Rounded half away from zero, within 0..max of T; NaN gives 0.
template <class T>
T clamped_round(double v) {
  const double r = std::round(v);
  if (!(r > 0)) return 0;
  // The 64-bit maximum rounds up to 2^64 as a double, so >= is needed to keep that value away from
  // the cast.
  if (r >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(r);
}

}  // namespace

// Stops the meter first, even when no statistics follow, and resets it so that a second call can't
// stop it again.
std::optional<ovist_protocol::status::SessionStats> summarize(CaptureTiming& timing,
                                                              const ovist_protocol::SessionId& session,
                                                              ovist_protocol::library::SessionKind kind,
                                                              std::optional<ovist_protocol::games::GameRef> game,
                                                              ovist_protocol::UnixMillis ended_at) {
  ResourceSample resources;
  if (timing.meter) {
    resources = stop_resource_meter(*timing.meter);
    timing.meter.reset();
  }
  // Without measured time there is no average to give, and the divisions below rely on this check.
  if (!(timing.seconds > 0)) return std::nullopt;
  ovist_protocol::status::SessionStats out;
  out.session_id = session;
  out.kind = kind;
  out.game = std::move(game);
  out.started_at = timing.started_at;
  out.ended_at = ended_at;
  out.frames = clamped_round<std::uint64_t>(timing.frames);
  out.dropped_frames = timing.dropped_frames;
  // Totals over time give a weighted mean: 2 s at 60 fps and 1 s at 30 fps make 150 frames in 3 s,
  // so 50.
  out.fps = static_cast<float>(timing.frames / timing.seconds);
  out.encode_ms_per_frame = timing.frames > 0 ? static_cast<float>(timing.encode_ms / timing.frames) : 0.0f;
  out.bitrate_kbps = clamped_round<std::uint32_t>(timing.kilobit_seconds / timing.seconds);
  out.gpu_percent = resources.gpu_percent;
  out.peak_memory = resources.peak_memory;
  return out;
}

}  // namespace ovist_recorder::session_stats
