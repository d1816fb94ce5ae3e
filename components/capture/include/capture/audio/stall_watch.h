// Watching a track's device source for a stall: a source whose sound server hangs (or whose
// client library deadlocks inside it) stops delivering buffers without ever reporting an error,
// so its track would never be detached and stopping the capture would hang on it. A screen cast
// whose stream died (the portal's backend or PipeWire gone) falls silent the same way. The watch
// posts the error the source never posts, and the bus driver detaches the track as for any
// failed source. It lives as long as the element: nothing has to own or stop it.
#pragma once

#include <gst/gst.h>

#include <chrono>

namespace ovist_capture::audio {

// How long a playing device source may go without a buffer before it counts as stalled.
inline constexpr std::chrono::seconds kStallLimit{4};
// How often the watch looks.
inline constexpr std::chrono::milliseconds kStallCheck{500};

// The text of the error posted for a stalled source.
inline constexpr const char* kStalledText = "the audio source stopped delivering samples";

// Watches `source` from now on: once it has been PLAYING for `limit` without a buffer on its
// source pad since it started playing or since its last buffer, an error (resource, read) with
// `text` is posted from the source, once. Paused or stopped sources, and one that has sent its
// end of stream, are not judged. The screen cast's video source is watched the same way
// (pipeline/surface.cc), with a text of its own.
void watch_for_stall(GstElement* source, std::chrono::milliseconds limit = kStallLimit,
                     std::chrono::milliseconds check = kStallCheck, const char* text = kStalledText);

}  // namespace ovist_capture::audio
