// Pacing of the captured video: the X source's frames are stamped with the running time at
// capture and turned into a constant frame rate by videorate, whose drop count is the pacing
// drop count of the statistics.
#pragma once

#include <gst/gst.h>

#include <cstdint>

#include "capture/error.h"

namespace ovist_capture::pipeline {

struct PacingElements {
  GstElement* videorate = nullptr;  // floating until attached
  std::uint64_t frame_period_ns = 0;
};

// `InvalidConfig` "0 fps" for a rate of 0; `MissingElement` without videorate.
CaptureResult<PacingElements> pacing_elements(std::uint32_t fps);

// Stamps every buffer of the source's "src" pad (running time, no DTS, one frame period) and
// links the source to videorate inside `pipeline`. The source is already in the pipeline.
CaptureResult<void> attach(const PacingElements& pacing, GstElement* pipeline, GstElement* source);

// Frames videorate dropped so far.
std::uint64_t pacing_drops(GstElement* videorate);

}  // namespace ovist_capture::pipeline
