// The capture context: the framework start-up and the once-computed encoder list.
#include "capture/encoder/context.h"

#include <fmt/format.h>
#include <gst/gst.h>

#include "engine/transcode/pipeline.h"

namespace ovist_capture {

// Starts the media framework and keeps the encoder list for later callers. CaptureContext::create
// starts the engine before it builds a context, because the real probes run GStreamer elements
// when candidates() first needs them.
std::string media_framework_version() {
  guint major = 0, minor = 0, micro = 0, nano = 0;
  gst_version(&major, &minor, &micro, &nano);
  return fmt::format("{}.{}.{}", major, minor, micro);
}

}  // namespace ovist_capture

namespace ovist_capture::encoder {

CaptureResult<std::shared_ptr<CaptureContext>> CaptureContext::create(bool no_hardware) {
  if (auto started = ovist_engine::transcode::init(); !started) {
    return std::unexpected(error::from_engine(started.error()));
  }
  return std::make_shared<CaptureContext>(no_hardware, real_probes());
}

CaptureContext::CaptureContext(bool no_hardware, EncoderProbes probes)
    : no_hardware_(no_hardware), probes_(std::move(probes)) {}

const std::vector<EncoderCandidate>& CaptureContext::candidates() const {
  // Concurrent first callers wait here until discovery is over. Later calls return the same
  // vector, and the reference is valid only while the context lives.
  std::call_once(once_, [this] { candidates_ = discover(no_hardware_, probes_); });
  return candidates_;
}

}  // namespace ovist_capture::encoder
