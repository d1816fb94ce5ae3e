// Following the source's picture size: caps probes on the scaler and on the encoder.
#include "capture/pipeline/resize.h"

#include <memory>
#include <mutex>
#include <utility>

#include "engine/transcode/video_encoder.h"
#include "protocol/settings/capture_limits.h"
#include "runtime/log.h"

namespace ovist_capture::pipeline {

namespace {

constexpr const char* kTarget = "ovist_capture::pipeline";
namespace transcode = ovist_engine::transcode;

// Shared by the two probes; the filter is referenced until the last probe goes. (The encoder
// is not: its own pad holds a probe, and the reference would keep it alive for ever.)
struct Follower {
  Follower(GstElement* filter_, SizeRule rule_, OutputSize initial)
      : rule(std::move(rule_)),
        filter(GST_ELEMENT(gst_object_ref(filter_))),
        switches(initial),
        encoded{int(initial.width), int(initial.height)} {}
  Follower(const Follower&) = delete;
  Follower& operator=(const Follower&) = delete;
  ~Follower() { gst_object_unref(filter); }

  const SizeRule rule;
  GstElement* const filter;
  std::mutex m;
  std::optional<PictureSize> source;  // the source's size as last announced
  SizeSwitch switches;                // what the scaler is asked for
  PictureSize encoded;                // what the encoder's bitrate is set for
};

using Shared = std::shared_ptr<Follower>;

GstEvent* caps_event(GstPadProbeInfo* info) {
  GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
  return event && GST_EVENT_TYPE(event) == GST_EVENT_CAPS ? event : nullptr;
}

// The scaler is asked for `size`: the filter makes it negotiate again, before the caps or the
// frame passing now.
void ask_scaler(const Follower& f, OutputSize size) {
  GstCaps* caps = encode_caps(f.rule.format, size);
  g_object_set(f.filter, "caps", caps, nullptr);
  gst_caps_unref(caps);
}

// New source caps, and each frame: the scaler's output follows the size rule.
GstPadProbeReturn on_scaler_input(GstPad*, GstPadProbeInfo* info, gpointer user) {
  auto& f = **static_cast<Shared*>(user);
  const auto now = SizeSwitch::Clock::now();
  std::optional<OutputSize> now_size;
  if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) {
    std::lock_guard lk(f.m);
    now_size = f.switches.frame(now);
  } else {
    GstEvent* event = caps_event(info);
    if (!event) return GST_PAD_PROBE_OK;
    auto size = caps_event_size(event);
    if (!size) return GST_PAD_PROBE_OK;
    std::lock_guard lk(f.m);
    if (f.source == size) return GST_PAD_PROBE_OK;
    f.source = size;
    const auto wanted = output_size(size->width, size->height, f.rule.max_height);
    if (wanted != f.switches.output())
      OVIST_LOG_INFO(kTarget, "the captured picture changed size", {"source_width", size->width},
                     {"source_height", size->height}, {"width", wanted.width}, {"height", wanted.height});
    now_size = f.switches.wanted(wanted, now);
  }
  if (now_size) ask_scaler(f, *now_size);
  return GST_PAD_PROBE_OK;
}

// New caps at the encoder: the bitrate of the new picture size, set before the encoder starts
// over with it.
GstPadProbeReturn on_encoder_caps(GstPad* pad, GstPadProbeInfo* info, gpointer user) {
  GstEvent* event = caps_event(info);
  if (!event) return GST_PAD_PROBE_OK;
  auto size = caps_event_size(event);
  if (!size) return GST_PAD_PROBE_OK;
  auto& f = **static_cast<Shared*>(user);
  {
    std::lock_guard lk(f.m);
    if (f.encoded == *size) return GST_PAD_PROBE_OK;
    f.encoded = *size;
  }
  const auto width = std::uint32_t(size->width);
  const auto height = std::uint32_t(size->height);
  const auto kbps =
      ovist_protocol::settings::video_bitrate_kbps(width, height, f.rule.fps, f.rule.candidate.codec, f.rule.quality);
  const transcode::EncoderSettings settings{kbps, kbps * 3 / 2, f.rule.gop, true, false};
  GstElement* encoder = gst_pad_get_parent_element(pad);
  if (!encoder) return GST_PAD_PROBE_OK;
  for (const auto& p : transcode::rate_properties(f.rule.candidate, settings)) {
    // Only what the element takes while it runs; the rest keeps the values it was built with.
    GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(encoder), p.name.c_str());
    if (spec && (spec->flags & GST_PARAM_MUTABLE_PLAYING)) transcode::set_property_checked(encoder, p.name, p.value);
  }
  gst_object_unref(encoder);
  OVIST_LOG_INFO(kTarget, "capture video", {"encoder", f.rule.candidate.element}, {"width", width},
                 {"height", height}, {"fps", f.rule.fps}, {"kbps", kbps}, {"gop", f.rule.gop});
  return GST_PAD_PROBE_OK;
}

void probe_sink(GstElement* element, GstPadProbeType type, GstPadProbeCallback callback, const Shared& follower) {
  GstPad* pad = gst_element_get_static_pad(element, "sink");
  if (!pad) return;
  gst_pad_add_probe(pad, type, callback, new Shared(follower), [](gpointer p) { delete static_cast<Shared*>(p); });
  gst_object_unref(pad);
}

}  // namespace

std::optional<OutputSize> SizeSwitch::wanted(OutputSize wanted, Clock::time_point now) {
  if (wanted == output_) {
    held_.reset();
    return std::nullopt;
  }
  if (last_ && now - *last_ < kSwitchInterval) {
    held_ = wanted;
    return std::nullopt;
  }
  return take(wanted, now);
}

std::optional<OutputSize> SizeSwitch::frame(Clock::time_point now) {
  if (!held_ || (last_ && now - *last_ < kSwitchInterval)) return std::nullopt;
  return take(*held_, now);
}

std::optional<OutputSize> SizeSwitch::take(OutputSize size, Clock::time_point now) {
  output_ = size;
  held_.reset();
  last_ = now;
  return size;
}

std::optional<PictureSize> picture_size(const GstCaps* caps) {
  if (!caps || gst_caps_get_size(caps) == 0) return std::nullopt;
  const GstStructure* s = gst_caps_get_structure(caps, 0);
  PictureSize size;
  if (!gst_structure_get_int(s, "width", &size.width) || !gst_structure_get_int(s, "height", &size.height))
    return std::nullopt;
  return size;
}

std::optional<PictureSize> caps_event_size(GstEvent* event) {
  GstCaps* caps = nullptr;
  gst_event_parse_caps(event, &caps);
  return picture_size(caps);
}

GstCaps* encode_caps(const std::string& format, OutputSize size) {
  return gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, format.c_str(), "width", G_TYPE_INT,
                             int(size.width), "height", G_TYPE_INT, int(size.height), "pixel-aspect-ratio",
                             GST_TYPE_FRACTION, 1, 1, nullptr);
}

void follow_source_size(GstElement* scaler, GstElement* encode_filter, GstElement* encoder, SizeRule rule,
                        OutputSize initial) {
  auto follower = std::make_shared<Follower>(encode_filter, std::move(rule), initial);
  probe_sink(scaler, GstPadProbeType(GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM | GST_PAD_PROBE_TYPE_BUFFER), on_scaler_input,
             follower);
  probe_sink(encoder, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, on_encoder_caps, follower);
}

}  // namespace ovist_capture::pipeline
