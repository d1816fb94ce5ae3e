// Watching a track's device source for a stall: a source whose sound server hangs (or whose
// client library deadlocks inside it) stops delivering buffers without ever reporting an error,
// so its track would never be detached and stopping the capture would hang on it. A screen cast
// whose stream died (the portal's backend or PipeWire gone) falls silent the same way. The watch
// posts the error the source never posts, and the bus driver detaches the track as for any
// failed source. It lives as long as the element: nothing has to own or stop it.
#pragma once

#include <gst/gst.h>

#include <chrono>
#include <string>

namespace ovist_capture::audio {

// How long a playing device source may go without a buffer before it counts as stalled.
inline constexpr std::chrono::seconds kStallLimit{4};
// How often the watch looks.
inline constexpr std::chrono::milliseconds kStallCheck{500};

// The text of the error posted for a stalled source.
inline constexpr const char* kStalledText = "the audio source stopped delivering samples";

// How long a source may take to deliver its first buffer, and the error then posted; a limit of
// zero takes the stall limit and text.
struct FirstBuffer {
  std::chrono::milliseconds limit{0};
  std::string text;  // empty: the stall's text
};

// Watches `source` from now on: once it has been PLAYING for `limit` without a buffer on its
// source pad since its last buffer, or for `first.limit` since it started playing without any
// buffer yet, an error (resource, read) with `text` (or `first.text`) is posted from the source,
// once. Paused or stopped sources, and one that has sent its end of stream, are not judged. The
// screen cast's video source is watched the same way (pipeline/surface.cc), with texts of its own.
void watch_for_stall(GstElement* source, std::chrono::milliseconds limit = kStallLimit,
                     std::chrono::milliseconds check = kStallCheck, const char* text = kStalledText,
                     FirstBuffer first = {});

}  // namespace ovist_capture::audio
