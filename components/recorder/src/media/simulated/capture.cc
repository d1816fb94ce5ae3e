// The simulated capture task: steps, placeholder segment files, seals and events.
#include "recorder/media/simulated/capture.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/index.h"
#include "recorder/media/simulated/files.h"
#include "runtime/log.h"
#include "runtime/select.h"
#include "runtime/time.h"

namespace ovist_recorder::media::simulated {
namespace {

namespace library = ovist_protocol::library;
// Runs a capture as a loop over media time. run_capture() wakes at a deadline and moves the
// capture on through advance(), until a stop signal, the release of the window or an error ends
// the loop. advance() calls write_segment() whenever a segment's length is filled, which writes
// the file, seals it in the index and sends an event. finish() writes the rest as a last, shorter
// segment. position_ and segment_start_ carry the state from step to step.
constexpr std::string_view kTarget = "ovist_recorder::media::simulated";

// 1,000,000 bytes per second give 8,000 kbps. The minimum is taken in 64 bits, so a larger result
// is capped at the 32-bit maximum instead of being cut off by the cast.
std::uint32_t bitrate_kbps(std::uint64_t bytes_per_second) {
  const std::uint64_t kbps = bytes_per_second * 8 / 1000;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(kbps, std::numeric_limits<std::uint32_t>::max()));
}

// Durations are in microseconds, hence the division by 1e6: 1,000 bytes per second over 2,500,000
// microseconds give 2,500 bytes.
std::uint64_t target_size(std::uint64_t bytes_per_second, MediaTime duration) {
  const double size = std::floor(static_cast<double>(bytes_per_second) * static_cast<double>(duration.value) / 1e6);
  // Also takes negative sizes, which must not reach the cast to an unsigned type.
  if (!(size > 0)) return 0;
  // As a double this literal is 2^64, the first value that no longer fits. Casting it would be
  // undefined, so it is capped here.
  if (size >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(size);
}

// Completes when the window's release signal fires or its sender is gone; never without one.
ovist_runtime::Task<void> released(ovist_runtime::oneshot::Receiver<std::monostate>* window) {
  // A capture without a window passes null. Waiting for ever keeps this arm of the select in
  // run_capture() from winning.
  if (!window) co_await ovist_runtime::never();
  auto got = co_await window->recv();
  (void)got;
}

}  // namespace

// For a speed above the floor, a step lasts 0.25 s divided by the speed: 10 gives 25 ms. The floor
// limits how long a step can get at low speeds.
std::chrono::nanoseconds step_period(double speed) {
  const double seconds = 0.25 / std::max(speed, kMinSpeed);
  return std::chrono::round<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
}

// The video is track 0; the audio tracks follow from 1 in the order of the config.
std::vector<library::TrackInfo> capture_tracks(const CaptureConfig& config) {
  std::vector<library::TrackInfo> tracks;
  const std::uint32_t height = config.height.value_or(1080);
  // The width follows from the height at 16:9 in whole numbers, rounded down: 1080 gives 1920, 480
  // gives 853.
  library::VideoTrack video{.width = height * 16 / 9, .height = height, .fps = config.fps, .codec = config.codec};
  tracks.push_back(library::TrackInfo{0, library::TrackKind(video), "Video"});
  std::uint32_t index = 1;
  for (const auto& track : config.audio_tracks) {
    library::AudioTrack audio{.track_id = track.id, .source = track.source, .sample_rate = 48000, .channels = 2};
    tracks.push_back(library::TrackInfo{index++, library::TrackKind(std::move(audio)), track.name});
  }
  return tracks;
}

std::string segment_header(const ovist_protocol::SessionId& session, ovist_protocol::SegmentSeq seq, MediaTime start,
                           MediaTime duration) {
  return fmt::format("OVIST-SIM session={} seq={} start={} duration={}\n", session.to_string(), seq.value,
                     start.value, duration.value);
}

std::string segment_bytes(const ovist_protocol::SessionId& session, ovist_protocol::SegmentSeq seq, MediaTime start,
                          MediaTime duration, std::uint64_t bytes_per_second) {
  std::string bytes = segment_header(session, seq, start, duration);
  const std::uint64_t target = target_size(bytes_per_second, duration);
  // Filler brings the text up to the target size. The header is never cut, so a very short segment
  // can be larger than its target. The filler byte follows from the sequence number, so
  // neighbouring segments differ: 252 gives the byte 1.
  if (target > bytes.size()) bytes.append(target - bytes.size(), static_cast<char>(seq.value % 251));
  return bytes;
}

SimulatedCapture::SimulatedCapture(CaptureConfig config, ovist_runtime::mpsc::Sender<CaptureEvent> events,
                                   std::uint64_t bytes_per_second, ovist_runtime::BlockingPool* pool)
    : config_(std::move(config)), events_(std::move(events)), bytes_per_second_(bytes_per_second), pool_(pool) {
  // Reads config_, as config has been moved from by now. These figures are set once, and advance()
  // sends them unchanged with each new position.
  stats_.fps = static_cast<float>(config_.fps);
  stats_.dropped_frames = 0;
  stats_.encode_ms_per_frame = 1.0F;
  stats_.bitrate_kbps = bitrate_kbps(bytes_per_second_);
}

ovist_runtime::Task<void> SimulatedCapture::send(CaptureEvent event) {
  auto sent = co_await events_.send(std::move(event));
  (void)sent;  // nobody listens any more: the capture goes on until it is stopped
}

// One step can close several segments. With segments of 1 s, a step from 0.9 s to 2.1 s writes
// those that end at 1 s and 2 s and leaves the third open.
ovist_runtime::Task<SimulatedCapture::StepResult> SimulatedCapture::advance(MediaTime delta) {
  // A negative delta counts as zero, so the position does not go back.
  const MediaTime target{position_.value + std::max<std::int64_t>(delta.value, 0)};
  // write_segment() moves segment_start_ on when it succeeds, and that is what ends this loop.
  while (target.value >= segment_start_.value + config_.segment.value) {
    const MediaTime end{segment_start_.value + config_.segment.value};
    auto written = co_await write_segment(end);
    // position_ keeps its value from before the step, although segments closed earlier in this
    // loop stay written.
    if (!written) co_return written;
  }
  position_ = target;
  // Published before the event is sent, so a listener that handles the event finds the clock
  // already moved on.
  if (clock_) clock_->publish(position_, std::chrono::steady_clock::now());
  CaptureEvent sample{CaptureEvent::Stats{stats_, position_}};
  co_await send(std::move(sample));
  co_return StepResult{};
}

ovist_runtime::Task<SimulatedCapture::StepResult> SimulatedCapture::write_segment(MediaTime end) {
  auto& index = config_.index;
  // Tested before anything is written, so this failure leaves no file behind and segment_start_ as
  // it was.
  if (!index || !index->store()) co_return std::unexpected(std::string("simulated capture needs a local segment store"));
  const auto session = index->session_id();
  // Read once and then used for the path, the header and the seal, which must agree on the number.
  const auto seq = index->next_seq();
  auto path = index->store()->path(ovist_engine::SegmentKey{session, seq});
  if (path.empty()) co_return std::unexpected(std::string("simulated capture needs a local segment store"));

  const MediaTime start = segment_start_;
  const MediaTime duration{end.value - start.value};
  auto bytes = segment_bytes(session, seq, start, duration, bytes_per_second_);
  // Taken now, because bytes is moved into the work item below.
  const std::uint64_t size = bytes.size();
  // Work items are named locals: GCC 12 destroys temporaries inside a co_await expression twice.
  auto failed = [](const std::string&) { return std::string(kBackgroundTaskFailed); };
  // The file is written before the seal, so a failed write never leads to an index entry.
  auto write = [path, bytes = std::move(bytes)] { return write_whole(path, bytes); };
  auto written = co_await on_pool(pool_, std::move(write), failed);
  if (!written) co_return std::unexpected(std::move(written.error()));
  // Moves on once the file is written, whatever the seal then answers. The next segment starts
  // exactly where this one ended, without gap or overlap.
  segment_start_ = end;

  const library::SegmentInfo info{session, seq, start, duration, ovist_protocol::Bytes{size}};
  // Holds its own copies of index and info. The seal's error becomes text here, so both work items
  // fail with a string.
  auto seal = [index, info]() -> std::expected<ovist_engine::index::SealOutcome, std::string> {
    auto outcome = index->seal(info);
    if (!outcome) return std::unexpected(outcome.error().display());
    return std::move(*outcome);
  };
  auto sealed = co_await on_pool(pool_, std::move(seal), failed);
  if (!sealed) co_return std::unexpected(std::move(sealed.error()));
  // The segment is recorded; an evicted file left on disk is only worth a warning.
  for (const auto& failure : sealed->cleanup_failures) {
    std::string causes;
    // Joins the causes with a colon and a space, without one in front of the first.
    for (const auto& cause : failure.causes()) causes += (causes.empty() ? "" : ": ") + cause;
    OVIST_LOG_WARN(kTarget, "cannot delete an evicted segment file", {"session_id", session.to_string()},
                   {"err", failure.display() + (causes.empty() ? "" : ": " + causes)});
  }
  // Sent after both the write and the seal, so a listener hears of a segment that is on disk and
  // in the index.
  CaptureEvent event{CaptureEvent::SegmentSealed{info, path, std::move(sealed->evicted)}};
  co_await send(std::move(event));
  co_return StepResult{};
}

// Closes the open stretch. With segments of 1 s and a stop at 2.25 s, the last one runs from 2 s
// to 2.25 s. If the last step ended exactly on a segment's end, nothing is left and nothing is
// written.
ovist_runtime::Task<SimulatedCapture::StepResult> SimulatedCapture::finish() {
  if (position_.value > segment_start_.value) {
    auto written = co_await write_segment(position_);
    co_return written;
  }
  co_return StepResult{};
}

// Completes on a stop value only. A sender that goes away without sending is not a stop, so the
// wait then lasts for ever; in released() a lost sender does count.
ovist_runtime::Task<void> poll_source(ovist_runtime::oneshot::Receiver<std::monostate>* stop) {
  if (!stop) co_await ovist_runtime::never();
  auto got = co_await stop->recv();
  if (!got) co_await ovist_runtime::never();
}

ovist_runtime::Task<void> run_capture(std::unique_ptr<SimulatedCapture> capture, double speed,
                                      std::optional<ovist_runtime::oneshot::Receiver<std::monostate>> window_release,
                                      ovist_runtime::oneshot::Receiver<std::monostate> stop, MeterTask meter) {
  namespace time = ovist_runtime::time;
  const auto period = step_period(speed);
  // The first deadline is now, so the first step does not wait a full period.
  auto next = time::Clock::now();
  SimulatedCapture::StepResult outcome;
  for (;;) {
    auto* window = window_release ? &*window_release : nullptr;
    // The waits are made anew each round, so the receivers are passed by pointer and outlive the
    // rounds they lose. The order of the arguments gives the index tested below: stop, window,
    // timer.
    auto won = co_await ovist_runtime::select(poll_source(&stop), released(window), time::sleep_until(next));
    if (won.index() == 0) {
      outcome = co_await capture->finish();
      break;
    }
    if (won.index() == 1) {
      // Sent before finish(), so the loss is announced ahead of the last segment's event.
      CaptureEvent lost{CaptureEvent::SourceLost{CaptureSurface::window}};
      co_await capture->send(std::move(lost));
      outcome = co_await capture->finish();
      break;
    }
    // Set before the step's work, so the time spent writing does not push the schedule back by
    // itself.
    next = time::next_deadline(next, time::Clock::now(), period);
    // The media moves on by the same length at each wake-up, however late the wake-up came.
    outcome = co_await capture->advance(kStepLength);
    if (!outcome) break;
  }
  // The error may come from a step or from finish(). After a failed step finish() is not called,
  // so the open stretch is not written.
  if (!outcome) {
    OVIST_LOG_WARN(kTarget, "simulated capture failed", {"err", outcome.error()});
    CaptureEvent failed{CaptureEvent::Failed{capture_lost(outcome.error())}};
    co_await capture->send(std::move(failed));
  }
  // Each break in the loop leads here, so the meter stops with the capture after a stop, a loss or
  // an error.
  meter.stop();
}

// The sender is swapped out under the lock, so the first call sends and later or concurrent calls
// find nothing to send. The send itself happens after the lock is released.
void SimulatedControl::stop() {
  std::optional<ovist_runtime::oneshot::Sender<std::monostate>> once;
  {
    std::lock_guard lk(m_);
    once.swap(stop_);
  }
  if (once) (void)once->send(std::monostate{});
}

// The segment bytes hold no sound, so a change of mute or volume is logged and has no other
// effect.
void SimulatedControl::set_track_mute(std::string_view track_id, bool muted) {
  OVIST_LOG_DEBUG(kTarget, "track mute noted", {"track", track_id}, {"muted", muted});
}

void SimulatedControl::set_track_volume(std::string_view track_id, double volume) {
  OVIST_LOG_DEBUG(kTarget, "track volume noted", {"track", track_id}, {"volume", volume});
}

}  // namespace ovist_recorder::media::simulated
