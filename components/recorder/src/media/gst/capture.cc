// The GStreamer capture's start and the task that drives it.
#include "recorder/media/gst/capture.h"

#include <limits>

#include <fmt/format.h>

#include "capture/platform/windows.h"
#include "recorder/media/gst/errors.h"
#include "recorder/media/gst/track_levels.h"
#include "recorder/media/gst/tracks.h"
#include "runtime/log.h"
#include "runtime/select.h"
#include "runtime/time.h"

namespace ovist_recorder::media::gst {
namespace {

namespace session = ovist_capture::session;
using ovist_runtime::Task;

// Log target shared by the messages of this file.
constexpr std::string_view kLogTarget = "ovist_recorder::media::gst";
// How long the task waits for the session's orderly end (its own 10 s and the forced stop after it).
constexpr auto kFinishLimit = std::chrono::seconds(15);

// Elapsed time on the steady clock, so changes to the system time do not move it. A negative
// difference is raised to 0.
std::int64_t micros_since(std::chrono::steady_clock::time_point start) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  return us.count() < 0 ? 0 : us.count();
}

class GstCaptureControl final : public CaptureControl {
 public:
  GstCaptureControl(ovist_runtime::oneshot::Sender<std::monostate> stop, session::CaptureControls controls)
      : stop_(std::move(stop)), controls_(std::move(controls)) {}
  // Dropping the control drops the stop sender, which the task takes as a stop.
  void stop() override {
    // Emptying stop_ before sending makes a second call do nothing, as the sender is used once.
    // The result of send is ignored: if the task has already ended, there is nothing left to stop.
    if (stop_) (void)std::exchange(stop_, std::nullopt)->send(std::monostate{});
  }
  void set_track_mute(std::string_view track_id, bool muted) override {
    // An unknown track is logged and otherwise ignored, because the interface gives the caller no
    // result; set_track_volume ignores it without a log line.
    if (!controls_.set_track_mute(track_id, muted)) {
      OVIST_LOG_WARN(kLogTarget, "cannot mute an audio track the capture does not have", {"track", track_id});
    }
  }
  void set_track_volume(std::string_view track_id, double volume) override {
    (void)controls_.set_track_volume(track_id, volume);
  }

 private:
  // Empty once stop has been called.
  std::optional<ovist_runtime::oneshot::Sender<std::monostate>> stop_;
  session::CaptureControls controls_;
};

// What woke the loop.
struct StopAsked {};
// The one-second timer fired, so statistics are due.
struct Tick {};

// Waits for the first of a stop, a session event and a timer tick. The variant's index tells
// run_capture which it was: 0 stop, 1 event, 2 tick. An event that is nullopt means the session's
// stream has ended. The receivers and the interval are borrowed, so they keep their state from one
// call to the next.
Task<std::variant<StopAsked, std::optional<session::CaptureEvent>, Tick>> next_wake(
    ovist_runtime::oneshot::Receiver<std::monostate>& stop, ovist_runtime::mpsc::Receiver<session::CaptureEvent>& rx,
    ovist_runtime::time::Interval& interval) {
  // The lambda is a named local because a coroutine lambda reaches its captures through the
  // closure object, which has to live as long as the task does. The result of recv is dropped, so
  // a sent stop and a dropped sender count the same.
  auto stopped = [&]() -> Task<StopAsked> {
    (void)co_await stop.recv();
    co_return StopAsked{};
  };
  auto ticked = [&]() -> Task<Tick> {
    (void)co_await interval.tick();
    co_return Tick{};
  };
  auto stop_branch = stopped();
  auto event_branch = rx.recv();
  auto tick_branch = ticked();
  // The order of the branches fixes the indexes tested below and must change together with them.
  auto woke = co_await ovist_runtime::select(std::move(stop_branch), std::move(event_branch), std::move(tick_branch));
  if (woke.index() == 0) co_return StopAsked{};
  if (woke.index() == 1) co_return std::move(std::get<1>(woke));
  co_return Tick{};
}

// Runs the session's finish against a timer of kFinishLimit. An empty optional means the timer
// won; otherwise it holds what finish returned, which may itself be an error.
Task<std::optional<ovist_capture::CaptureResult<session::BusOutcome>>> finish_within(session::CaptureSession& s) {
  auto finishing = [&]() -> Task<ovist_capture::CaptureResult<session::BusOutcome>> { co_return co_await s.finish(); };
  auto late = []() -> Task<void> { co_await ovist_runtime::time::sleep(kFinishLimit); };
  auto finish_branch = finishing();
  auto late_branch = late();
  auto first = co_await ovist_runtime::select(std::move(finish_branch), std::move(late_branch));
  if (first.index() == 1) co_return std::nullopt;
  co_return std::move(std::get<0>(first));
}

}  // namespace

// Chooses what to record. A monitor target maps directly, while a process target is looked up by
// pid at this moment. With no window found, the required flag decides: true gives a capture_start
// error, false falls back to the primary monitor with a log line.
MediaResult<session::CaptureSource> resolve_target(const CaptureTarget& target) {
  if (std::holds_alternative<CaptureTarget::PrimaryMonitor>(target.value)) return session::PrimaryMonitor{};
  if (const auto* monitor = std::get_if<CaptureTarget::Monitor>(&target.value)) return session::Monitor{monitor->id};
  // std::get throws for another alternative, so a new kind of target needs its own branch above
  // this line.
  const auto& window = std::get<CaptureTarget::Window>(target.value);
  if (auto handle = ovist_capture::platform::find_process_window(window.pid)) return session::Window{std::move(*handle)};
  if (window.required) {
    return std::unexpected(error::capture_start(fmt::format("process {} has no window to record", window.pid)));
  }
  OVIST_LOG_INFO(kLogTarget, "game has no window yet; recording the primary monitor", {"pid", window.pid});
  return session::PrimaryMonitor{};
}

// Builds the session's configuration from the recorder's. The source is passed separately because
// resolve_target may have picked a monitor for a window target.
session::CaptureConfig capture_config(const CaptureConfig& config, session::CaptureSource source) {
  std::optional<std::uint32_t> game;
  // Taken from the requested target, not from source, so the track setup still gets the game's pid
  // when the picture falls back to the primary monitor.
  if (const auto* window = std::get_if<CaptureTarget::Window>(&config.target.value)) game = window->pid;
  session::CaptureConfig out;
  out.source = std::move(source);
  out.max_height = config.height;
  out.fps = config.fps;
  out.encoder = config.encoder;
  out.show_cursor = true;
  out.codec = config.codec;
  out.quality = config.quality;
  out.tracks = capture_tracks(config.audio_tracks, game);
  out.segments = config.index;
  out.segment_length = config.segment;
  // Without a levels publisher, no level callback is installed.
  if (config.levels) {
    std::vector<std::string> ids;
    // Collected in the order of audio_tracks, because the callback names a track by its number and
    // not by its id.
    for (const auto& t : config.audio_tracks) ids.push_back(t.id.value);
    auto levels = track_level_callback(std::move(ids), *config.levels);
    // Adapts the session's 64-bit track number to the std::size_t index that the level callback is
    // called with.
    out.level_callback = [levels = std::move(levels)](std::uint64_t track, float peak_db, float rms_db) {
      levels(static_cast<std::size_t>(track), peak_db, rms_db);
    };
  }
  // The frame tap stays at its default unless frames were asked for; run_started then finds out
  // through take_frames whether there is a tap.
  if (config.frame_request) {
    out.frame_tap = true;
    out.frame_tap_fps = static_cast<float>(config.frame_request->fps);
    out.frame_tap_height = config.frame_request->max_height;
  }
  out.screen_cast.restore_token = config.screen_cast_grant;
  out.screen_cast.parent_window = config.screen_cast_parent;
  out.screen_cast.next_grant = config.screen_cast_next_grant;
  // Zero or a negative value means no limit was given, so the session's default is left in place.
  if (config.screen_cast_first_frame.count() > 0) out.screen_cast.first_frame_limit = config.screen_cast_first_frame;
  return out;
}

// Translates one session event into the recorder's form. The event is taken by value so that its
// segment, problem and eviction data can be moved out. A lost segment becomes a Problem, after
// which run_capture goes on, whereas Failed and SourceLost come from the events that end its loop.
CaptureEvent capture_event(session::CaptureEvent event, const std::shared_ptr<ovist_engine::index::SegmentIndex>& index) {
  struct Translate {
    const std::shared_ptr<ovist_engine::index::SegmentIndex>& index;
    CaptureEvent operator()(session::Sealed& e) const {
      std::filesystem::path path;
      // The index's store knows where a segment lies, given its session id and sequence number.
      // Without an index the path stays empty, so consumers must allow for that. The key is read
      // before e.segment is moved below.
      if (index) path = index->store()->path(ovist_engine::SegmentKey{e.segment.session_id, e.segment.seq});
      return {CaptureEvent::SegmentSealed{.segment = std::move(e.segment), .path = std::move(path),
                                          .evicted = std::move(e.evicted)}};
    }
    CaptureEvent operator()(session::Problem& e) const { return {CaptureEvent::Problem{std::move(e.problem)}}; }
    CaptureEvent operator()(session::SegmentLost& e) const {
      return {CaptureEvent::Problem{
          capture_lost(fmt::format("a segment was lost: {}", ovist_capture::error_chain_text(e.error)))}};
    }
    CaptureEvent operator()(session::SurfaceLost& e) const {
      // A Window surface is reported as window, and other kinds as display.
      return {CaptureEvent::SourceLost{e.kind == ovist_capture::pipeline::SurfaceKind::Window ? CaptureSurface::window
                                                                                              : CaptureSurface::display}};
    }
    CaptureEvent operator()(session::Failed& e) const {
      return {CaptureEvent::Failed{capture_lost(ovist_capture::error_chain_text(e.error))}};
    }
  };
  return std::visit(Translate{index}, event.value);
}

// Resolves the target first, so a process without a required window fails before a session is
// started. That error passes through unchanged; one from session::start has its chain of causes
// flattened into a capture_start text.
MediaResult<session::CaptureSession> start_session(const ovist_capture::encoder::CaptureContext& context,
                                                   const CaptureConfig& config) {
  auto source = resolve_target(config.target);
  if (!source) return std::unexpected(std::move(source.error()));
  auto started = session::start(context, capture_config(config, std::move(*source)));
  if (!started) return std::unexpected(error::capture_start(ovist_capture::error_chain_text(started.error())));
  return std::move(*started);
}

// Splits a running session in two: the StartedCapture returned to the caller, and the run_capture
// task that owns the session from then on. The channels made here are the link between them. The
// pool is passed by reference and must outlive that task.
StartedCapture run_started(session::CaptureSession s, std::shared_ptr<ovist_engine::index::SegmentIndex> index,
                           const ovist_runtime::Executor& ex, ovist_runtime::BlockingPool& blocking) {
  auto [stop_tx, stop_rx] = ovist_runtime::oneshot::channel<std::monostate>();
  auto [tx, rx] = ovist_runtime::mpsc::channel<CaptureEvent>(kCaptureEventCapacity);
  std::shared_ptr<FrameSource> frames;
  // The tap has to be taken now, since the session is moved into the task below. frames stays null
  // when there is no tap. The tracks and controls are read before the move for the same reason.
  if (auto tap = s.take_frames()) frames = std::make_shared<FrameSource>(std::move(*tap));
  StartedCapture out{.tracks = s.tracks(),
                     .speed = 1.0,
                     .tick = std::chrono::seconds(1),
                     .events = std::move(rx),
                     .control = std::make_unique<GstCaptureControl>(std::move(stop_tx), s.controls()),
                     .frames = std::move(frames),
                     .clock = nullptr};
  (void)ovist_runtime::spawn(ex, run_capture(std::move(s), std::move(stop_rx), std::move(tx), std::move(index), blocking));
  return out;
}

// Owns the session for the rest of its life: forwards events and statistics until something ends
// the loop, finishes the session, forwards what is still queued, reports a bad ending, and gives
// the session to the pool for destruction.
Task<void> run_capture(session::CaptureSession s, ovist_runtime::oneshot::Receiver<std::monostate> stop,
                       ovist_runtime::mpsc::Sender<CaptureEvent> events,
                       std::shared_ptr<ovist_engine::index::SegmentIndex> index, ovist_runtime::BlockingPool& blocking) {
  // Zero point of the live edge in the statistics, which is therefore time since this task began
  // and not a media timestamp.
  const auto start = std::chrono::steady_clock::now();
  ovist_runtime::time::Interval interval(std::chrono::seconds(1));
  (void)co_await interval.tick();  // the first tick completes at once

  // A send to a consumer that is gone drops the event; the capture goes on.
  const auto forward = [&events](CaptureEvent event) -> Task<void> { (void)co_await events.send(std::move(event)); };

  for (;;) {
    auto waking = next_wake(stop, s.events(), interval);
    auto woke = co_await std::move(waking);
    // A stop leaves through the same finish and drain below as the other endings, so the last
    // segment can still be sealed and delivered.
    if (woke.index() == 0) break;
    if (woke.index() == 2) {
      CaptureEvent stats{CaptureEvent::Stats{.stats = s.stats(), .live_edge = ovist_protocol::MediaTime{micros_since(start)}}};
      co_await forward(std::move(stats));
      continue;
    }
    auto& event = std::get<1>(woke);
    if (!event) break;  // the session's event stream ended
    // Must be worked out before the event is moved into capture_event. The event itself is still
    // forwarded, so the consumer learns the reason before the loop ends.
    const bool ends = event->is<session::SurfaceLost>() || event->is<session::Failed>();
    auto translated = capture_event(std::move(*event), index);
    co_await forward(std::move(translated));
    if (ends) break;
  }

  auto finished = co_await finish_within(s);
  // Whatever the session still queued was sealed already: forward it in order.
  for (;;) {
    // Does not wait: an empty queue ends the drain. It runs after finish_within because finishing
    // can itself queue events, such as the last sealed segment.
    auto queued = s.events().try_recv();
    if (!queued) break;
    auto translated = capture_event(std::move(*queued), index);
    co_await forward(std::move(translated));
  }
  // Three endings: a timeout or an error from finish sends a Failed event, after the drained
  // events; a finish without eos is only logged; a finish with eos needs no message.
  if (!finished || !*finished) {
    CaptureEvent ended{CaptureEvent::Failed{capture_lost("the capture session already ended")}};
    co_await forward(std::move(ended));
  } else if (!(*finished)->eos) {
    OVIST_LOG_WARN(kLogTarget, "capture stopped without finalising its last segment");
  }
  // Dropping the session joins its bus thread: never on a runtime thread.
  auto release = [owned = std::make_shared<session::CaptureSession>(std::move(s))]() mutable { owned.reset(); };
  (void)blocking.spawn(std::move(release));
  co_return;
}

}  // namespace ovist_recorder::media::gst
