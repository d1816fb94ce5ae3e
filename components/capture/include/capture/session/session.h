// A running capture: `start` chooses the encoder, builds and plays the graph, starts the audio
// router and the capture-bus thread and waits for the first encoded frame; the session then
// gives events, statistics and track controls until `finish` ends it gracefully or dropping it
// stops it. Owned by one holder (the recorder's capture task); start blocks (blocking pool).
#pragma once

#include <gst/gst.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "capture/audio/track.h"
#include "capture/encoder/context.h"
#include "capture/error.h"
#include "capture/frames/captured_frame.h"
#include "capture/session/bus.h"
#include "capture/session/config.h"
#include "protocol/library/track.h"
#include "protocol/status/capture_stats.h"
#include "protocol/status/encoder_info.h"
#include "runtime/task.h"

namespace ovist_capture::session {

// Volume and mute of a running capture's tracks; cheap to copy, usable from any thread.
class CaptureControls {
 public:
  CaptureControls(std::shared_ptr<const std::vector<std::string>> track_ids, GstElement* pipeline);
  // The gain limited to 0.0 .. 2.0 (not finite: 1.0). False for an unknown track id or a graph
  // without that track's volume element.
  bool set_track_volume(std::string_view track_id, double gain) const;
  bool set_track_mute(std::string_view track_id, bool muted) const;

 private:
  GstElement* volume_of(std::string_view track_id) const;  // a new reference or null
  std::shared_ptr<const std::vector<std::string>> track_ids_;
  audio::ElementRef pipeline_;
};

class CaptureSession {
 public:
  struct State;
  explicit CaptureSession(std::unique_ptr<State> state);
  CaptureSession(CaptureSession&&) noexcept;
  CaptureSession& operator=(CaptureSession&&) noexcept;
  // Stops the router, raises the stop flag and joins the bus thread, which stops the graph and
  // removes unfinished segment files.
  ~CaptureSession();

  CaptureControls controls() const;
  // Statistics since the previous call.
  ovist_protocol::status::CaptureStats stats();
  // Ends the capture gracefully: end of stream from every source, then at most 10 s for the bus
  // thread's outcome before a forced stop (whose outcome is still returned). `Ended` when the
  // outcome was already taken or never came (the forced stop also waits at most 15 s).
  ovist_runtime::Task<CaptureResult<BusOutcome>> finish();

  ovist_runtime::mpsc::Receiver<CaptureEvent>& events();
  // The frame tap's receiver, once; none without a tap.
  std::optional<frames::FrameReceiver> take_frames();
  const std::vector<ovist_protocol::library::TrackInfo>& tracks() const;
  const ovist_protocol::status::EncoderInfo& encoder() const;
  const std::vector<std::string>& track_ids() const;
  const ovist_protocol::SessionId& session_id() const;
  // "element:pad" of the pads still waiting for end of stream.
  std::vector<std::string> pads_awaiting_eos() const;
  // The grant the screen cast portal returned for the next cast (empty when it gave none); none
  // when X records this capture.
  std::optional<std::string> screen_cast_grant() const;

 private:
  void stop();
  std::unique_ptr<State> s_;
};

CaptureResult<CaptureSession> start(const encoder::CaptureContext& context, CaptureConfig config);

// What an audio track records, in words: the device, the programs, "all audio except ...",
// "default output" or "default microphone".
std::string track_source_description(const audio::CaptureAudioTrack& track);

}  // namespace ovist_capture::session
