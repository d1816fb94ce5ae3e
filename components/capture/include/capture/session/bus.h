// The capture-bus thread: drains the capture graph's bus, seals each closed segment into the
// session's segment index, turns audio source trouble into problems and a vanished window or
// monitor into one SurfaceLost, a screen cast the desktop ended or whose stream died into Failed
// (after which the graph drains to its end), ends the capture on any other error and when the X
// display its source is on went away, and forwards track levels.
// Started by the session's start; its events go to the capture task through an unbounded channel.
#pragma once

#include <gst/gst.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "capture/error.h"
#include "capture/levels/level.h"
#include "capture/pipeline/segments.h"
#include "capture/pipeline/surface.h"
#include "capture/session/startup.h"
#include "engine/index.h"
#include "protocol/status/problem.h"
#include "runtime/mpsc.h"
#include "runtime/oneshot.h"

namespace ovist_capture::session {

using ovist_protocol::library::SegmentInfo;

// The message of the `Pipeline` failure of a capture whose screen cast the desktop ended.
inline constexpr std::string_view kScreenCastEnded = "the screen cast ended: the desktop stopped sharing the screen";

struct Sealed {
  SegmentInfo segment;
  std::vector<SegmentInfo> evicted;  // what the index's retention dropped in the same step
};
// An audio source reported `audioDeviceLost` or `audioSamplesDropped`.
struct Problem {
  ovist_protocol::status::Problem problem;
};
struct SegmentLost {
  CaptureError error;
};
struct SurfaceLost {
  pipeline::SurfaceKind kind;
};
// The graph failed (a `Pipeline` error); the bus thread ends after it.
struct Failed {
  CaptureError error;
};

struct CaptureEvent {
  std::variant<Sealed, Problem, SegmentLost, SurfaceLost, Failed> value;
  template <class V>
  bool is() const {
    return std::holds_alternative<V>(value);
  }
};

struct BusOutcome {
  std::vector<CaptureEvent> events;  // always empty: every event is sent at once
  ovist_protocol::MediaTime sealed_until{0};
  std::uint32_t sealed = 0;
  bool eos = false;  // the graph reached end of stream (not stopped, not failed)
};

// Everything the thread owns. `pipeline`, `bus` and `source` hold one reference each.
struct BusState {
  // What the graph records, and its element.
  pipeline::VideoSource video_source;
  GstElement* source = nullptr;
  // Whether the video source is still there (its presence_check, or a test's); asked on every
  // error of the source and every `surface_poll` (the X source reports neither a destroyed window
  // nor a removed monitor, nor that its display went away).
  std::function<pipeline::Presence()> surface_present;
  std::chrono::milliseconds surface_poll{500};
  std::shared_ptr<StartupSignal> startup;
  std::vector<std::string> descriptions;  // one per audio track, in track order
  GstElement* pipeline = nullptr;
  GstBus* bus = nullptr;
  std::shared_ptr<ovist_engine::index::SegmentIndex> segments;
  std::shared_ptr<pipeline::SegmentLocations> locations;
  // Where the picture ended, once it has (none in tests without a graph): the segment closed at
  // the end lasts up to there.
  std::shared_ptr<pipeline::VideoEnd> video_end;
  ovist_runtime::mpsc::UnboundedSender<CaptureEvent> events;
  std::shared_ptr<std::atomic<bool>> stop;
  std::optional<levels::LevelCallback> level_callback;

  BusState(ovist_runtime::mpsc::UnboundedSender<CaptureEvent> sender) : events(std::move(sender)) {}  // NOLINT
  BusState(BusState&&) noexcept;
  BusState(const BusState&) = delete;
  BusState& operator=(const BusState&) = delete;
  ~BusState();
};

// The thread body: runs until the stop flag, end of stream or a graph failure.
BusOutcome drive_bus(BusState state);

// `Pipeline` from an error or warning message: the poster's path, the text and the debug text.
CaptureError pipeline_error(GstMessage* message);

}  // namespace ovist_capture::session
