// What both derivative decoders share: the file's first video track, the time limit of one
// decode, and the pipeline pieces of decode_pipeline.h.
#include "engine/derivatives/decode.h"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "decode_pipeline.h"
#include "engine/transcode/pipeline.h"
#include "runtime/checked.h"

namespace ovist_engine::derivatives::decode {

namespace td = transcode::decode;

EngineError build(std::string text) { return transcode::build_error(std::move(text)); }

EngineResult<GstElement*> make(const char* factory) { return transcode::element(factory); }

// The text is parsed before the element is made, so text that does not parse leaves no element to
// release.
EngineResult<GstElement*> caps_for(const std::string& text) {
  GstCaps* caps = gst_caps_from_string(text.c_str());
  if (!caps) return std::unexpected(build(fmt::format("caps {}: {}", text, "could not parse caps")));
  auto filter = make("capsfilter");
  if (!filter) {
    // This early return skips the release further down, so the parsed caps are dropped here as
    // well.
    gst_caps_unref(caps);
    return filter;
  }
  g_object_set(*filter, "caps", caps, nullptr);
  // The filter's property holds its own reference to the caps by now, so this one is given up.
  gst_caps_unref(caps);
  return *filter;
}

EngineResult<GstElement*> fakesink() {
  auto sink = make("fakesink");
  if (sink) g_object_set(*sink, "sync", FALSE, "async", FALSE, nullptr);
  return sink;
}

std::optional<GstClockTime> stream_time(const GstSegment& segment, GstClockTime pts) {
  // A segment in another format, such as the undefined one a decoder's filter starts with, cannot
  // map a time, so pts comes back unchanged.
  if (segment.format != GST_FORMAT_TIME) return pts;
  const guint64 t = gst_segment_to_stream_time(&segment, GST_FORMAT_TIME, pts);
  // The time lies outside the segment. keep_wanted drops such a buffer, while frame_loop falls
  // back to the raw pts.
  if (t == GST_CLOCK_TIME_NONE) return std::nullopt;
  return t;
}

namespace {

void no_work(gpointer, gpointer) {}

}  // namespace

void settle_shared_pools() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The pool is non-exclusive, the kind that uses GLib's shared threads. No task is pushed to
    // it, so it can be freed at once without waiting.
    if (GThreadPool* pool = g_thread_pool_new(no_work, nullptr, 1, FALSE, nullptr)) g_thread_pool_free(pool, TRUE, FALSE);
  });
}

EngineResult<VideoSummary> codec_of(const std::filesystem::path& path) { return td::codec_of(path); }

// Twice the duration, but at least 120 seconds: a 30 s file gets 120 s, a 300 s file gets 600 s
// (300,000,000 µs × 2,000 ns). A negative duration counts as zero.
std::chrono::nanoseconds decode_limit(MediaTime duration) {
  const std::int64_t us = std::max<std::int64_t>(duration.value, 0);
  // Twice the duration in nanoseconds, held at the largest when that passes 64 bits.
  const auto ns = ovist_runtime::checked::mul<std::int64_t>(us, 2'000);
  if (!ns) return std::chrono::nanoseconds::max();
  return std::max<std::chrono::nanoseconds>(std::chrono::seconds(120), std::chrono::nanoseconds(*ns));
}

}  // namespace ovist_engine::derivatives::decode
