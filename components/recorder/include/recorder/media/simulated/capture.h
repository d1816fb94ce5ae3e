// The running side of a simulated capture: media time advances 250 ms a step at the configured
// speed, is cut into segments, and each segment becomes a small placeholder file that is sealed
// into the session's segment index and reported on the capture's event channel, like the
// segments of a real capture. Started by the simulated backend's start_capture.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "recorder/media/backend.h"
#include "recorder/media/simulated/clock.h"
#include "recorder/media/simulated/meter.h"
#include "runtime/blocking.h"
#include "runtime/mpsc.h"
#include "runtime/oneshot.h"

namespace ovist_recorder::media::simulated {

using ovist_protocol::MediaTime;

// Media time of one capture step.
inline constexpr MediaTime kStepLength{250'000};

// The slowest speed the simulated clock runs at: slower ones count as this.
inline constexpr double kMinSpeed = 0.001;
// The wall-clock period of one step: 0.25 s / max(speed, kMinSpeed).
std::chrono::nanoseconds step_period(double speed);

// "Video" at index 0 ({fps, codec, height or 1080, width height * 16 / 9}), then one audio track
// per configured track (48 kHz, two channels).
std::vector<ovist_protocol::library::TrackInfo> capture_tracks(const CaptureConfig& config);

// A segment file's first line: "OVIST-SIM session={} seq={} start={} duration={}" and a line feed.
std::string segment_header(const ovist_protocol::SessionId& session, ovist_protocol::SegmentSeq seq, MediaTime start,
                           MediaTime duration);
// The whole file: the header, then bytes of the value seq mod 251 up to
// floor(bytes_per_second * duration / 1,000,000); never shorter than the header.
std::string segment_bytes(const ovist_protocol::SessionId& session, ovist_protocol::SegmentSeq seq, MediaTime start,
                          MediaTime duration, std::uint64_t bytes_per_second);

// One capture's position, unsealed segment and event sender. Used by one task at a time.
class SimulatedCapture {
 public:
  using StepResult = std::expected<void, std::string>;

  SimulatedCapture(CaptureConfig config, ovist_runtime::mpsc::Sender<CaptureEvent> events,
                   std::uint64_t bytes_per_second, ovist_runtime::BlockingPool* pool);

  // Moves the position on by `delta` (at least 0), sealing every segment it completes, then
  // sends a Stats sample of the new position.
  ovist_runtime::Task<StepResult> advance(MediaTime delta);
  // Writes and seals [segment start, end) and reports it.
  ovist_runtime::Task<StepResult> write_segment(MediaTime end);
  // The final, shorter segment, when the position is past the segment start.
  ovist_runtime::Task<StepResult> finish();
  // Sends `event`, waiting while the channel is full; dropped when nobody listens.
  ovist_runtime::Task<void> send(CaptureEvent event);

  // The clock that follows this capture's position from now on.
  void set_clock(std::shared_ptr<SimulatedClock> clock) { clock_ = std::move(clock); }

  MediaTime position() const { return position_; }
  MediaTime segment_start() const { return segment_start_; }
  const ovist_protocol::status::CaptureStats& stats() const { return stats_; }

 private:
  CaptureConfig config_;
  ovist_runtime::mpsc::Sender<CaptureEvent> events_;
  std::uint64_t bytes_per_second_;
  ovist_runtime::BlockingPool* pool_;
  ovist_protocol::status::CaptureStats stats_;
  MediaTime position_{0};
  MediaTime segment_start_{0};
  std::shared_ptr<SimulatedClock> clock_;
};

// The capture task: steps on every tick, ends on the stop signal (after a final segment), on the
// window release (after SourceLost and a final segment) or on the first failure (Failed with
// `captureLost`). On its end it stops the meter and drops the event sender.
ovist_runtime::Task<void> run_capture(std::unique_ptr<SimulatedCapture> capture, double speed,
                                      std::optional<ovist_runtime::oneshot::Receiver<std::monostate>> window_release,
                                      ovist_runtime::oneshot::Receiver<std::monostate> stop, MeterTask meter);

// A wait on an optional stop signal: completes when the signal arrives; never without a signal
// or once its sender is gone without sending.
ovist_runtime::Task<void> poll_source(ovist_runtime::oneshot::Receiver<std::monostate>* stop);

// The control of a simulated capture: `stop` sends the stop signal once (dropping the control
// does too); mutes and volumes are only noted.
class SimulatedControl final : public CaptureControl {
 public:
  explicit SimulatedControl(ovist_runtime::oneshot::Sender<std::monostate> stop) : stop_(std::move(stop)) {}
  ~SimulatedControl() override { stop(); }
  void stop() override;
  void set_track_mute(std::string_view track_id, bool muted) override;
  void set_track_volume(std::string_view track_id, double volume) override;

 private:
  std::mutex m_;
  std::optional<ovist_runtime::oneshot::Sender<std::monostate>> stop_;  // m_
};

}  // namespace ovist_recorder::media::simulated
