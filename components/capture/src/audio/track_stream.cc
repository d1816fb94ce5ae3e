// Stream branches into a track's mixer.
#include "capture/audio/track_stream.h"

namespace ovist_capture::audio {

std::optional<std::string> pulse_device(const AudioStreamKey&) { return std::nullopt; }
CaptureResult<AttachedStream> attach_stream(TrackRouterState&, GstBin*, const AudioStreamKey&, const LoopbackStarter&) {
  return std::unexpected(error::from_build_text("todo"));
}
void detach_stream(GstBin*, GstElement*, AttachedStream) {}
bool detach_device_source(GstElement*, std::uint32_t) { return false; }

}  // namespace ovist_capture::audio
