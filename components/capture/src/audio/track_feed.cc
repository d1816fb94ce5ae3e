// Process-audio packets into their appsrc.
#include "capture/audio/track_feed.h"

namespace ovist_capture::audio {

std::optional<std::chrono::nanoseconds> running_time(GstElement*) { return std::nullopt; }
bool push_packet(LoopbackFeed&, const LoopbackPacket&) { return false; }

}  // namespace ovist_capture::audio
