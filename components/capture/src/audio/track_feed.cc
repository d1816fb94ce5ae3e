// Process-audio packets placed on their timeline and pushed into the stream's appsrc.
#include "capture/audio/track_feed.h"

#include <gst/app/gstappsrc.h>

#include <cstring>

namespace ovist_capture::audio {

// Running time is clock time minus base time: a clock at 5 s with a base of 2 s gives 3 s. Outside
// PLAYING, or without a clock, there is no answer.
std::optional<std::chrono::nanoseconds> running_time(GstElement* element) {
  GstState state = GST_STATE_VOID_PENDING;
  GST_OBJECT_LOCK(element);
  state = GST_STATE(element);
  // Released before gst_element_get_clock, which takes this same non-recursive lock.
  GST_OBJECT_UNLOCK(element);
  if (state != GST_STATE_PLAYING) return std::nullopt;
  GstClock* clock = gst_element_get_clock(element);
  if (!clock) return std::nullopt;
  const GstClockTime now = gst_clock_get_time(clock);
  gst_object_unref(clock);
  const GstClockTime base = gst_element_get_base_time(element);
  if (!GST_CLOCK_TIME_IS_VALID(now) || !GST_CLOCK_TIME_IS_VALID(base)) return std::nullopt;
  // The times are unsigned, so a clock still behind the base must give 0 instead of wrapping to a
  // huge value.
  const GstClockTime rt = now > base ? now - base : 0;
  return std::chrono::nanoseconds(static_cast<std::int64_t>(rt));
}

bool push_packet(LoopbackFeed& feed, const LoopbackPacket& packet) {
  const auto now = running_time(feed.appsrc.get());
  // Leaves before the packet is placed, so nothing goes onto the timeline while the source is not
  // playing.
  if (!now) return false;
  const timeline::Placement placed =
      timeline::place(feed.timeline, *now, timeline::Packet{packet.age, packet.frames, packet.discontinuity});

  const std::size_t size = static_cast<std::size_t>(packet.frames) * feed.bytes_per_frame;
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, size, nullptr);
  if (!buffer) return false;
  GstMapInfo map;
  if (gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
    // A silent packet still fills its full length with zeros, so it keeps its place in time.
    if (packet.silent || !packet.data) {
      std::memset(map.data, 0, size);
    } else {
      std::memcpy(map.data, packet.data, size);
    }
    gst_buffer_unmap(buffer, &map);
  }
  GST_BUFFER_PTS(buffer) = static_cast<GstClockTime>(placed.pts.count());
  GST_BUFFER_DURATION(buffer) = static_cast<GstClockTime>(placed.duration.count());
  if (placed.discontinuity) GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
  // The push takes ownership of the buffer, so it is not unreferenced here.
  gst_app_src_push_buffer(GST_APP_SRC(feed.appsrc.get()), buffer);
  return true;
}

}  // namespace ovist_capture::audio
