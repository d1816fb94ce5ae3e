// Starting a GStreamer capture and the task that drives it: the recorder's capture request as the
// capture component's configuration, the session's events as the recorder's capture events, a
// statistics sample once a second, and the orderly stop with its time limits.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "capture/encoder/context.h"
#include "capture/frames/captured_frame.h"
#include "capture/session/session.h"
#include "events/sources/vision/frame_provider.h"
#include "recorder/media/backend.h"
#include "runtime/blocking.h"
#include "runtime/mpsc.h"
#include "runtime/oneshot.h"

namespace ovist_recorder::media {

// The frame tap of a running capture, as the vision source's frame provider: a picture within
// the wait, nothing yet, or the end once the tap is gone. A picture whose buffer does not hold
// its BGRA pixels is refused.
class FrameSource : public ovist_events::sources::FrameProvider {
 public:
  explicit FrameSource(ovist_capture::frames::FrameReceiver frames) : frames_(std::move(frames)) {}
  std::expected<ovist_events::sources::NextFrame, std::string> next_frame(std::chrono::milliseconds wait) override;

 private:
  ovist_capture::frames::FrameReceiver frames_;
};

}  // namespace ovist_recorder::media

namespace ovist_recorder::media::gst {

// The window of a `window` target, or the primary monitor when the game has none yet and the
// window is not required (logged). Blocking (X queries).
MediaResult<ovist_capture::session::CaptureSource> resolve_target(const CaptureTarget& target);

// The capture component's configuration for a request (cursor always shown).
ovist_capture::session::CaptureConfig capture_config(const CaptureConfig& config,
                                                     ovist_capture::session::CaptureSource source);

// One session event as the recorder's capture event; a sealed segment's file comes from `index`.
CaptureEvent capture_event(ovist_capture::session::CaptureEvent event,
                           const std::shared_ptr<ovist_engine::index::SegmentIndex>& index);

// Blocking: resolves the target and starts the session with the context.
MediaResult<ovist_capture::session::CaptureSession> start_session(const ovist_capture::encoder::CaptureContext& context,
                                                                  const CaptureConfig& config);

// Wraps a started session: the capture task on `ex` (which owns the session from now on), its
// event channel, its control and frames. Any thread.
StartedCapture run_started(ovist_capture::session::CaptureSession session,
                           std::shared_ptr<ovist_engine::index::SegmentIndex> index, const ovist_runtime::Executor& ex,
                           ovist_runtime::BlockingPool& blocking);

// The capture task: forwards the session's events, sends statistics once a second, and on a stop
// (or the control dropped) or the end of the session finishes it, forwards what is still queued
// and releases the session on the blocking pool.
ovist_runtime::Task<void> run_capture(ovist_capture::session::CaptureSession session,
                                      ovist_runtime::oneshot::Receiver<std::monostate> stop,
                                      ovist_runtime::mpsc::Sender<CaptureEvent> events,
                                      std::shared_ptr<ovist_engine::index::SegmentIndex> index,
                                      ovist_runtime::BlockingPool& blocking);

}  // namespace ovist_recorder::media::gst
