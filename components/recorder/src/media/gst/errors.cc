// The GStreamer backend's error texts.
#include "recorder/media/gst/errors.h"

namespace ovist_recorder::media::gst::error {

MediaError pipeline(std::string_view text) { return MediaError::pipeline(text); }
MediaError capture_start(std::string_view text) { return MediaError::capture_start(text); }

}  // namespace ovist_recorder::media::gst::error
