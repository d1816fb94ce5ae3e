// Per-track chains: silent bed, mixer, volume, level; the encoding tail.
#include "capture/audio/track_chain.h"

namespace ovist_capture::audio {

GstCaps* track_caps() {
  return gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "F32LE", "layout", G_TYPE_STRING, "interleaved",
                             "rate", G_TYPE_INT, 48000, "channels", G_TYPE_INT, 2, nullptr);
}

CaptureResult<GstElement*> make_capsfilter(GstCaps*) { return std::unexpected(error::from_build_text("todo")); }
double track_volume(float) { return 1.0; }
CaptureResult<TrackChain> build_track_chain(GstBin*, std::uint32_t, const CaptureAudioTrack&) {
  return std::unexpected(error::from_build_text("todo"));
}
CaptureResult<GstElement*> build_track_encoder(GstBin*, GstElement*) {
  return std::unexpected(error::from_build_text("todo"));
}
CaptureResult<GstElement*> make_test_mixer() { return std::unexpected(error::from_build_text("todo")); }

}  // namespace ovist_capture::audio
