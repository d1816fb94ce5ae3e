// The capture graph "ovist-capture": the video source's element (surface.h), paced to a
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

  // What the graph records; a screen cast's session goes with it, after the pipeline.
  VideoSource video_source;
  GstElement* source = nullptr;  // the video source's element
  std::optional<frames::FrameTap> frame_tap;
  std::vector<ovist_protocol::library::TrackInfo> tracks;  // video first, then each audio track
  std::vector<audio::TrackRouterState> router_states;
  ovist_protocol::status::EncoderInfo encoder;
  GstElement* pipeline = nullptr;
  GstElement* encoder_queue = nullptr;
  GstElement* videorate = nullptr;
  std::uint64_t frame_period_ns = 0;
  std::shared_ptr<SegmentLocations> locations;
  std::shared_ptr<VideoEnd> video_end;  // where the picture ended, once it has
  std::shared_ptr<stats::CaptureStatsState> stats;

 private:
  void release();
};

// Builds the graph over `source` (opened by open_source) in the NULL state. A failed build
// releases everything it made and leaves the segment index untouched.
CaptureResult<CaptureGraph> build(const session::CaptureConfig& config, VideoSource source,
                                  const encoder::EncoderCandidate& candidate,
                                  ovist_protocol::status::EncoderInfo info, std::function<void()> first_frame);

}  // namespace ovist_capture::pipeline
