// The GStreamer backend's errors, in the texts the interface fixes: shared by the backend's
// operations and by the capture start and runtime load below them.
#pragma once

#include <string_view>

#include "recorder/media/backend.h"

namespace ovist_recorder::media::gst::error {

// "media pipeline error: {}"
MediaError pipeline(std::string_view text);
// "capture failed to start: {}"
MediaError capture_start(std::string_view text);

}  // namespace ovist_recorder::media::gst::error
