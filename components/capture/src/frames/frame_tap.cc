// The frame tap branch (leaky queue, drop-only rate, scaling to BGRA) and its appsink, whose
// new-sample handler copies each picture into a tight buffer for the one-frame slot.
#include "capture/frames/frame_tap.h"

#include <gst/app/gstappsink.h>
#include <gst/video/video.h>

#include <fmt/format.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <numeric>

#include "runtime/log.h"

namespace ovist_capture::frames {

namespace {

// Adds a side branch to the capture pipeline that hands scaled BGRA pictures to a consumer.
// frame_tap checks the rate, works out the size, builds the elements from queue to appsink and
// links them to the tee; on_new_sample then copies each picture, without row padding, into the
// one-frame slot. When the source changes size, a probe at the scaler applies tap_size again and
// rewrites the caps of both filters and the sink. The state behind the handler and the probe is
// heap data freed by their destroy callbacks.
std::uint32_t at_least_two(std::uint32_t v) { return v < 3 ? 2 : v; }
// Rounds down to an even number between 2 and 4294967294: 5 gives 4, and 0 to 3 give 2.
std::uint32_t even_at_least_two(std::uint64_t v) {
  v &= ~std::uint64_t{1};
  if (v < 4) return 2;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, std::numeric_limits<std::uint32_t>::max() - 1));
}

// The caller owns the returned caps. With `square_pixels` they also demand a pixel aspect ratio of
// 1:1; otherwise the ratio is left open.
GstCaps* bgra_caps(std::uint32_t width, std::uint32_t height, bool square_pixels) {
  GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRA", "width", G_TYPE_INT,
                                      static_cast<gint>(width), "height", G_TYPE_INT, static_cast<gint>(height),
                                      nullptr);
  if (square_pixels) gst_caps_set_simple(caps, "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, nullptr);
  return caps;
}

std::string element_name(GstElement* e) {
  gchar* name = gst_element_get_name(e);
  std::string out = name ? name : "";
  g_free(name);
  return out;
}

// The element comes back with a floating reference, which a bin takes over when it is added.
CaptureResult<GstElement*> build_element(const char* factory, const char* name) {
  GstElement* e = gst_element_factory_make(factory, name);
  if (!e) {
    return std::unexpected(error::from_build_text(
        fmt::format("Failed to find element factory with name '{}' for creating element", factory)));
  }
  return e;
}

// Takes over the caller's reference to `caps` and drops it on success and failure alike, so
// callers can pass freshly built caps and must not use them afterwards.
CaptureResult<GstElement*> capsfilter(GstCaps* caps) {
  auto filter = build_element("capsfilter", nullptr);
  if (filter) g_object_set(*filter, "caps", caps, nullptr);
  gst_caps_unref(caps);
  return filter;
}

// Belongs to the appsink once the callbacks are set. Deleting it destroys the sender, which is how
// the receiver learns that no more frames will come.
struct SinkData {
  GstVideoInfo info;
  FrameSender sender;
};

GstFlowReturn on_new_sample(GstAppSink* sink, gpointer user) {
  auto* data = static_cast<SinkData*>(user);
  GstSample* sample = gst_app_sink_pull_sample(sink);
  // No sample means the stream has ended or the sink has been stopped.
  if (!sample) return GST_FLOW_EOS;
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  // The sample's own caps: the tap's size follows the source's (see `follow_source_size`).
  GstVideoInfo info = data->info;
  // A failed parse may have altered `info`, so the start-up format is put back.
  if (GstCaps* caps = gst_sample_get_caps(sample); caps && !gst_video_info_from_caps(&info, caps)) info = data->info;
  if (buffer) {
    GstVideoFrame frame;
    if (gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ)) {
      const auto width = static_cast<std::uint32_t>(GST_VIDEO_INFO_WIDTH(&info));
      const auto height = static_cast<std::uint32_t>(GST_VIDEO_INFO_HEIGHT(&info));
      const auto* plane = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
      const auto* base = static_cast<const std::uint8_t*>(frame.map[0].data);
      // The plane need not begin where the mapping does. The bytes before it are subtracted, so
      // copy_rows checks against what is really left: 1000 mapped bytes with an offset of 200
      // leave 800.
      const std::size_t offset = static_cast<std::size_t>(plane - base);
      const std::size_t plane_size = frame.map[0].size > offset ? frame.map[0].size - offset : 0;
      auto pixels = copy_rows(plane, plane_size, GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0), width, height);
      gst_video_frame_unmap(&frame);
      if (pixels) {
        // A refused frame is dropped and the handler still returns OK, so a slow or absent
        // consumer does not stop the pipeline.
        data->sender.try_send(CapturedFrame{std::move(*pixels), std::chrono::steady_clock::now(), width, height});
      }
    }
  }
  gst_sample_unref(sample);
  return GST_FLOW_OK;
}

// An element of the tap that holds its picture size in its "caps".
struct SizeHolder {
  GstElement* element = nullptr;
  bool square_pixels = false;
};

// The tap's size holders and the size they hold.
struct TapSizer {
  TapSizer(std::vector<SizeHolder> holders_, std::uint32_t max_height_, TapSize size_)
      : holders(std::move(holders_)), max_height(max_height_), size(size_) {
    // The references keep the elements alive for as long as the probe may set their caps; the
    // destructor returns them.
    for (const auto& h : holders) gst_object_ref(h.element);
  }
  TapSizer(const TapSizer&) = delete;
  TapSizer& operator=(const TapSizer&) = delete;
  ~TapSizer() {
    for (const auto& h : holders) gst_object_unref(h.element);
  }
  const std::vector<SizeHolder> holders;
  const std::uint32_t max_height;
  std::mutex m;
  TapSize size;
};

// New caps at the tap's scaler (a source that changed size): the tap's size rule applied to the
// new size, set before the caps pass on.
GstPadProbeReturn on_tap_source_caps(GstPad*, GstPadProbeInfo* info, gpointer user) {
  GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
  if (!event || GST_EVENT_TYPE(event) != GST_EVENT_CAPS) return GST_PAD_PROBE_OK;
  GstCaps* caps = nullptr;
  gst_event_parse_caps(event, &caps);
  GstVideoInfo source;
  if (!caps || !gst_video_info_from_caps(&source, caps)) return GST_PAD_PROBE_OK;
  auto& sizer = *static_cast<TapSizer*>(user);
  const TapSize wanted = tap_size(sizer.max_height, static_cast<std::uint32_t>(GST_VIDEO_INFO_WIDTH(&source)),
                                  static_cast<std::uint32_t>(GST_VIDEO_INFO_HEIGHT(&source)));
  {
    std::lock_guard lk(sizer.m);
    // An unchanged size leaves the caps alone and spares the branch a renegotiation.
    if (wanted == sizer.size) return GST_PAD_PROBE_OK;
    sizer.size = wanted;
  }
  // Runs outside the lock, so the mutex is not held while g_object_set calls into the elements.
  for (const auto& h : sizer.holders) {
    GstCaps* held = bgra_caps(wanted.width, wanted.height, h.square_pixels);
    g_object_set(h.element, "caps", held, nullptr);
    gst_caps_unref(held);
  }
  OVIST_LOG_INFO("ovist_capture::pipeline", "capture frame tap", {"width", wanted.width}, {"height", wanted.height});
  return GST_PAD_PROBE_OK;
}

}  // namespace

// The height is the smaller of limit and source, so a picture is not enlarged beyond the minimum
// of 2, and the width follows the source's ratio. A limit of 500 for 1920x1080 gives 1920 * 500 /
// 1080 = 888, so 888x500. The product is formed in 64 bits and can't overflow.
TapSize tap_size(std::uint32_t max_height, std::uint32_t source_width, std::uint32_t source_height) {
  const std::uint64_t sw = at_least_two(source_width);
  const std::uint64_t sh = at_least_two(source_height);
  const std::uint64_t h = max_height < 2 ? 2 : std::min<std::uint64_t>(max_height, sh);
  const std::uint64_t w = sw * h / sh;
  return TapSize{even_at_least_two(w), even_at_least_two(h)};
}

Fraction tap_fraction(float rate) {
  const double scaled = std::round(static_cast<double>(rate) * 1000.0);
  const double limited = std::clamp(scaled, 1.0, static_cast<double>(std::numeric_limits<std::int32_t>::max()));
  const int num = static_cast<int>(limited);
  const int divisor = std::gcd(num, 1000);
  return Fraction{num / divisor, 1000 / divisor};
}

// The upper bound is included: for a 30 fps capture 30 passes, while 0, 30.5 and NaN fail. The
// branch can only drop frames, so a rate above the capture's could not be reached.
CaptureResult<void> check_tap_rate(float rate, std::uint32_t capture_fps) {
  if (std::isfinite(rate) && rate > 0.0F && static_cast<double>(rate) <= static_cast<double>(capture_fps)) return {};
  return std::unexpected(
      CaptureError{InvalidConfig{fmt::format("frame tap rate {} must be within (0, {}] fps", rate, capture_fps)}});
}

// Packs the rows without their padding: at a width of 100 and a stride of 512 it copies 400 bytes
// each from offsets 0, 512, 1024 and so on. A negative stride, a null plane or a plane too short
// for all rows gives nullopt, not a partial picture.
std::optional<std::vector<std::uint8_t>> copy_rows(const std::uint8_t* plane, std::size_t plane_size, int stride,
                                                   std::uint32_t width, std::uint32_t height) {
  if (stride < 0 || !plane) return std::nullopt;
  const std::size_t row = static_cast<std::size_t>(width) * 4;
  std::vector<std::uint8_t> out(row * height);
  for (std::uint32_t r = 0; r < height; ++r) {
    const std::size_t from = static_cast<std::size_t>(stride) * r;
    // Comparing by subtraction, after `from` is known to fit, avoids an overflowing sum. The last
    // row needs only its pixels, not a full stride.
    if (from > plane_size || row > plane_size - from) return std::nullopt;
    std::memcpy(out.data() + row * r, plane + from, row);
  }
  return out;
}

CaptureResult<FrameSink> frame_sink(std::uint32_t width, std::uint32_t height) {
  auto [sender, receiver] = FrameChannel::make();
  GstCaps* caps = bgra_caps(width, height, false);
  // Owned by this function until the callbacks are set, which is why both failure paths below
  // delete it by hand.
  auto* data = new SinkData{{}, std::move(sender)};
  if (!gst_video_info_from_caps(&data->info, caps)) {
    gst_caps_unref(caps);
    delete data;
    return std::unexpected(error::from_build_text("frame tap caps: the sink caps are not a raw video format"));
  }
  auto sink = build_element("appsink", "frame-sink");
  if (!sink) {
    gst_caps_unref(caps);
    delete data;
    return std::unexpected(sink.error());
  }
  // Without sync a picture is handed over on arrival. One buffer with drop on keeps the newest
  // picture and does not block the branch.
  g_object_set(*sink, "caps", caps, "sync", FALSE, "max-buffers", 1, "drop", TRUE, nullptr);
  gst_caps_unref(caps);
  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = on_new_sample;
  gst_app_sink_set_callbacks(GST_APP_SINK(*sink), &callbacks, data, [](gpointer p) { delete static_cast<SinkData*>(p); });
  return FrameSink{*sink, std::move(receiver)};
}

CaptureResult<FrameTap> frame_tap(GstElement* pipeline, GstElement* frame_tee, float rate, std::uint32_t max_height,
                                  std::uint32_t source_width, std::uint32_t source_height,
                                  std::uint32_t capture_fps) {
  // Has to come before tap_fraction, which relies on a finite, positive rate.
  if (auto r = check_tap_rate(rate, capture_fps); !r) return std::unexpected(r.error());
  const TapSize size = tap_size(max_height, source_width, source_height);
  const Fraction fps = tap_fraction(rate);

  // Kept in stream order, queue first and sink last: the link loop joins neighbours, so a new
  // element must be pushed at its place in the chain.
  std::vector<GstElement*> made;
  auto release = [&](CaptureError error) -> CaptureResult<FrameTap> {
    for (GstElement* e : made) {
      // An element with a parent belongs to the pipeline and stays in it even when this function
      // fails.
      if (!GST_OBJECT_PARENT(e)) gst_object_unref(e);
    }
    return std::unexpected(std::move(error));
  };

  auto queue = build_element("queue", "frame-queue");
  if (!queue) return release(queue.error());
  made.push_back(*queue);
  // When full, the queue throws out its oldest buffer instead of blocking the tee and with it the
  // main capture. A limit of 0 means none, so the two buffers are the only bound.
  gst_util_set_object_arg(G_OBJECT(*queue), "leaky", "downstream");
  g_object_set(*queue, "max-size-buffers", 2, "max-size-bytes", 0, "max-size-time", static_cast<guint64>(0), nullptr);

  auto videorate = build_element("videorate", nullptr);
  if (!videorate) return release(videorate.error());
  made.push_back(*videorate);
  // Surplus frames are dropped, but none are duplicated when the source is slower than the rate.
  g_object_set(*videorate, "drop-only", TRUE, nullptr);

  auto rate_filter =
      capsfilter(gst_caps_new_simple("video/x-raw", "framerate", GST_TYPE_FRACTION, fps.num, fps.den, nullptr));
  if (!rate_filter) return release(rate_filter.error());
  made.push_back(*rate_filter);

  GstElement* convert = gst_element_factory_make("videoconvertscale", nullptr);
  // Reported as MissingElement, not as the Build text of build_element, so a caller can recognise
  // this absent plugin by its variant.
  if (!convert) return release(CaptureError{MissingElement{"videoconvertscale"}});
  made.push_back(convert);

  auto convert_filter = capsfilter(bgra_caps(size.width, size.height, true));
  if (!convert_filter) return release(convert_filter.error());
  made.push_back(*convert_filter);

  // Has the size of the filter before it but no pixel aspect ratio; the size holders given to the
  // probe below keep that difference.
  auto sink_filter = capsfilter(bgra_caps(size.width, size.height, false));
  if (!sink_filter) return release(sink_filter.error());
  made.push_back(*sink_filter);

  auto sink = frame_sink(size.width, size.height);
  if (!sink) return release(sink.error());
  made.push_back(sink->sink);

  for (GstElement* e : made) {
    if (!gst_bin_add(GST_BIN(pipeline), e)) return release(error::from_build_text("Failed to add elements"));
  }
  for (std::size_t i = 0; i + 1 < made.size(); ++i) {
    if (!gst_element_link(made[i], made[i + 1])) {
      return release(error::from_build_text(
          fmt::format("Failed to link elements '{}' and '{}'", element_name(made[i]), element_name(made[i + 1]))));
    }
  }
  // Linked last, so no buffer enters the branch before it is joined up to the sink.
  if (!gst_element_link(frame_tee, *queue)) {
    return release(error::from_build_text(
        fmt::format("Failed to link elements '{}' and '{}'", element_name(frame_tee), element_name(*queue))));
  }
  if (GstPad* pad = gst_element_get_static_pad(convert, "sink")) {
    // From here the probe owns the sizer, and the lambda deletes it when the probe is removed. It
    // starts with the current size, so first caps that lead to the same size change nothing.
    auto* sizer = new TapSizer({{*convert_filter, true}, {*sink_filter, false}, {sink->sink, false}}, max_height, size);
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, on_tap_source_caps, sizer,
                      [](gpointer p) { delete static_cast<TapSizer*>(p); });
    gst_object_unref(pad);
  }
  OVIST_LOG_INFO("ovist_capture::pipeline", "capture frame tap", {"width", size.width}, {"height", size.height},
                 {"fps", rate});
  return FrameTap{sink->sink, std::move(sink->frames)};
}

}  // namespace ovist_capture::frames
