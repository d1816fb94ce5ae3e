// The stall watch: a buffer probe notes when the source last delivered, and a periodic wait on
// the system clock (its own thread calls back) judges it. The watch holds the element only
// weakly; the first look that finds the element gone ends the watch.
#include "capture/audio/stall_watch.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <utility>

namespace ovist_capture::audio {

namespace {

struct StallState {
  GWeakRef element;
  GstClockTime limit = 0;
  std::string text = kStalledText;
  // The same before the first buffer.
  GstClockTime first_limit = 0;
  std::string first_text = kStalledText;
  // When the source last delivered, on the system clock; 0 before its first buffer.
  std::atomic<GstClockTime> last_buffer{0};
  // Set once the source has sent its end of stream: from then on nothing comes, by design.
  std::atomic<bool> ended{false};
  // When the watch first saw it playing (0: not playing at the last look). Clock thread only.
  GstClockTime playing_since = 0;
  bool posted = false;  // clock thread only

  ~StallState() { g_weak_ref_clear(&element); }
};

using SharedStall = std::shared_ptr<StallState>;

void stall_drop(gpointer data) { delete static_cast<SharedStall*>(data); }

GstClockTime stall_now() {
  GstClock* clock = gst_system_clock_obtain();
  const GstClockTime t = gst_clock_get_time(clock);
  gst_object_unref(clock);
  return t;
}

GstPadProbeReturn stall_on_buffer(GstPad*, GstPadProbeInfo* info, gpointer data) {
  StallState& w = **static_cast<SharedStall*>(data);
  if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
    if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_EOS) w.ended.store(true);
    return GST_PAD_PROBE_OK;
  }
  w.last_buffer.store(stall_now());
  return GST_PAD_PROBE_OK;
}

gboolean stall_on_tick(GstClock* clock, GstClockTime, GstClockID id, gpointer data) {
  StallState& w = **static_cast<SharedStall*>(data);
  auto* element = static_cast<GstElement*>(g_weak_ref_get(&w.element));
  if (!element) {
    gst_clock_id_unschedule(id);
    return TRUE;
  }
  GST_OBJECT_LOCK(element);
  const bool playing = GST_STATE(element) == GST_STATE_PLAYING && GST_STATE_PENDING(element) == GST_STATE_VOID_PENDING;
  GST_OBJECT_UNLOCK(element);
  const GstClockTime t = gst_clock_get_time(clock);
  if (!playing) {
    w.playing_since = 0;
  } else if (!w.posted && !w.ended.load()) {
    if (w.playing_since == 0) w.playing_since = t;
    const GstClockTime last = w.last_buffer.load();
    const bool first = last == 0;
    const GstClockTime since = std::max(w.playing_since, last);
    if (t > since && t - since >= (first ? w.first_limit : w.limit)) {
      w.posted = true;
      gst_element_message_full(element, GST_MESSAGE_ERROR, GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_READ,
                               g_strdup((first ? w.first_text : w.text).c_str()), g_strdup("no buffer within the stall limit"), __FILE__,
                               GST_FUNCTION, __LINE__);
    }
  }
  gst_object_unref(element);
  return TRUE;
}

}  // namespace

void watch_for_stall(GstElement* source, std::chrono::milliseconds limit, std::chrono::milliseconds check,
                     const char* text, FirstBuffer first) {
  auto watch = std::make_shared<StallState>();
  watch->text = text;
  g_weak_ref_init(&watch->element, source);
  watch->limit = static_cast<GstClockTime>(std::chrono::nanoseconds(limit).count());
  const bool own_first = first.limit.count() > 0;
  watch->first_limit = own_first ? static_cast<GstClockTime>(std::chrono::nanoseconds(first.limit).count()) : watch->limit;
  watch->first_text = own_first && !first.text.empty() ? std::move(first.text) : watch->text;
  if (GstPad* pad = gst_element_get_static_pad(source, "src")) {
    gst_pad_add_probe(pad,
                      static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST |
                                                   GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                      stall_on_buffer, new SharedStall(watch), stall_drop);
    gst_object_unref(pad);
  }
  GstClock* clock = gst_system_clock_obtain();
  const auto interval = static_cast<GstClockTime>(std::chrono::nanoseconds(check).count());
  GstClockID id = gst_clock_new_periodic_id(clock, gst_clock_get_time(clock) + interval, interval);
  // The clock keeps the id while it is scheduled, and frees `watch`'s copy with it.
  gst_clock_id_wait_async(id, stall_on_tick, new SharedStall(std::move(watch)), stall_drop);
  gst_clock_id_unref(id);
  gst_object_unref(clock);
}

}  // namespace ovist_capture::audio
