// The capture graph "ovist-capture": the X screen or one window through ximagesrc (or, on a
// Wayland session or without X, the monitor the screen cast portal shares through pipewiresrc), paced to a
// constant frame rate by videorate, scaled and converted for the chosen encoder, and muxed with
// one AAC track per configured audio track into consecutive MP4 segments; optionally a frame
// tap. Built stopped on the blocking pool by the session's start, which plays it.
#pragma once

#include <gst/gst.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "capture/audio/track.h"
#include "capture/encoder/candidates.h"
#include "capture/error.h"
#include "capture/frames/frame_tap.h"
#include "capture/pipeline/segments.h"
#include "capture/pipeline/surface.h"
#include "capture/platform/monitors.h"
#include "capture/session/config.h"
#include "capture/stats/capture_stats.h"
#include "protocol/library/track.h"
#include "protocol/status/encoder_info.h"

namespace ovist_capture::pipeline {

// The built graph. Holds one reference to each element it names; the pipeline owns them.
class CaptureGraph {
 public:
  CaptureGraph() = default;
  CaptureGraph(CaptureGraph&&) noexcept;
  CaptureGraph& operator=(CaptureGraph&&) noexcept;
  CaptureGraph(const CaptureGraph&) = delete;
  CaptureGraph& operator=(const CaptureGraph&) = delete;
  ~CaptureGraph();

  CaptureSurface surface;
  GstElement* source = nullptr;
  std::optional<frames::FrameTap> frame_tap;
  std::vector<ovist_protocol::library::TrackInfo> tracks;  // video first, then each audio track
  std::vector<audio::TrackRouterState> router_states;
  ovist_protocol::status::EncoderInfo encoder;
  GstElement* pipeline = nullptr;
  GstElement* encoder_queue = nullptr;
  GstElement* videorate = nullptr;
  std::uint64_t frame_period_ns = 0;
  std::shared_ptr<SegmentLocations> locations;
  std::shared_ptr<stats::CaptureStatsState> stats;
  // The screen cast session behind a portal source; outlives the pipeline.
  std::shared_ptr<platform::PortalScreenCast> portal;

 private:
  void release();
};

// Builds the graph in the NULL state. A failed build releases everything it made and leaves the
// segment index untouched. With `portal`, a monitor capture records the portal's stream.
CaptureResult<CaptureGraph> build(const session::CaptureConfig& config,
                                  const std::vector<platform::MonitorDevice>& monitors,
                                  const encoder::EncoderCandidate& candidate,
                                  ovist_protocol::status::EncoderInfo info, std::function<void()> first_frame,
                                  std::shared_ptr<platform::PortalScreenCast> portal = nullptr);

// Whether the captured window is still mapped with a client area, or the monitor still listed.
bool surface_present(const CaptureSurface& surface);

// The same question asked repeatedly (the bus thread's polling), keeping what it can between looks.
std::function<bool()> surface_check(const CaptureSurface& surface);
// The same for the graph's surface; a portal's stream is there until the portal closes its session.
std::function<bool()> surface_check(const CaptureGraph& graph);

// The surface when `origin` is the graph's source and the surface has gone; none otherwise.
std::optional<CaptureSurface> surface_lost(const CaptureGraph& graph, GstObject* origin);

}  // namespace ovist_capture::pipeline
