// The throughput test: 90 moving 1920x1080 frames through the encoder as fast as it goes, one
// time stamp per buffer that leaves it. Decides whether a software encoder keeps up with live
// capture.
#include <fmt/format.h>
#include <gst/gst.h>

#include <algorithm>
#include <mutex>

#include "capture/encoder/discovery.h"
#include "engine/transcode/pipeline.h"
#include "protocol/settings/capture_limits.h"
#include "runtime/log.h"

namespace ovist_capture::encoder {

namespace {

namespace transcode = ovist_engine::transcode;

// Measures how many frames per second an encoder delivers and turns that into a yes or no.
// measure() builds a test source, a caps filter, a converter, the encoder and a fakesink, runs
// them to the end of the stream and collects the stamps through a probe on the encoder's output.
// throughput_fps then reduces the stamps to a rate, which probe_throughput compares with the
// limit. A streaming thread writes the stamps while the caller waits, so they have a mutex and
// must outlive the running pipeline.
constexpr const char* kLog = "ovist_capture::encoder";
// Three times the 30 fps in the test caps, so an encoder that only just keeps up with such a
// stream does not pass.
constexpr double kNeededFps = 90.0;
// At the needed rate 90 frames take about one second, so reaching this limit means the encoder is
// stuck or far too slow.
constexpr GstClockTime kWait = 20 * GST_SECOND;

struct FrameStamps {
  std::mutex m;
  std::vector<FrameStamp> stamps;
};

GstPadProbeReturn on_buffer(GstPad*, GstPadProbeInfo*, gpointer data) {
  auto* stamps = static_cast<FrameStamps*>(data);
  // Taken before the lock, so waiting for the mutex does not shift the stamp.
  const FrameStamp now = std::chrono::steady_clock::now();
  std::lock_guard lock(stamps->m);
  stamps->stamps.push_back(now);
  return GST_PAD_PROBE_OK;
}

std::string framework_text(const transcode::EngineError& error) { return ovist_engine::error_chain_text(error); }

// Runs the test; the frame rate or the failure text.
std::expected<double, std::string> measure(const EncoderCandidate& candidate) {
  // Declared first so the pipeline is stopped before the stamps go.
  FrameStamps stamps;
  GstElement* pipeline = gst_pipeline_new(nullptr);
  struct Release {
    GstElement* p;
    ~Release() {
      // GStreamer requires the NULL state before the last reference goes. The destructor also runs
      // on the early returns below; after a full run the pipeline is already in NULL and this
      // changes nothing.
      gst_element_set_state(p, GST_STATE_NULL);
      gst_object_unref(p);
    }
  } release{pipeline};

  std::vector<GstElement*> chain;
  // Accepts a failed creation too, so the result of transcode::element can be passed straight in.
  // After success the bin owns the element and `chain` only borrows it.
  auto add = [&](const char* factory, transcode::EngineResult<GstElement*> made) -> std::expected<void, std::string> {
    if (!made) return std::unexpected(fmt::format("{}: {}", factory, framework_text(made.error())));
    if (!gst_bin_add(GST_BIN(pipeline), *made)) {
      gst_object_unref(gst_object_ref_sink(*made));
      return std::unexpected(fmt::format("could not add {} to the pipeline", factory));
    }
    chain.push_back(*made);
    return {};
  };

  auto src = transcode::element("videotestsrc");
  if (src) {
    // The source ends the stream by itself after 90 buffers, which ends the wait below. The
    // sideways movement makes successive frames differ, so the encoder can't just repeat a still
    // picture.
    g_object_set(*src, "num-buffers", 90, "horizontal-speed", 7, nullptr);
    gst_util_set_object_arg(G_OBJECT(*src), "pattern", "smpte");
  }
  if (auto r = add("videotestsrc", src); !r) return std::unexpected(r.error());
  auto filter = transcode::element("capsfilter");
  if (filter) {
    GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "NV12", "width", G_TYPE_INT, 1920,
                                        "height", G_TYPE_INT, 1080, "framerate", GST_TYPE_FRACTION, 30, 1, nullptr);
    g_object_set(*filter, "caps", caps, nullptr);
    gst_caps_unref(caps);
  }
  if (auto r = add("capsfilter", filter); !r) return std::unexpected(r.error());
  if (auto r = add("videoconvert", transcode::element("videoconvert")); !r) return std::unexpected(r.error());

  const std::uint32_t kbps = ovist_protocol::settings::video_bitrate_kbps(
      1920, 1080, 30, candidate.codec, ovist_protocol::settings::CaptureQuality::high);
  // The peak is one and a half times the target, for example 12000 for 8000, and a gop of 60
  // frames spans two seconds at 30 fps.
  const transcode::EncoderSettings settings{.target_kbps = kbps, .max_kbps = kbps * 3 / 2, .gop = 60,
                                            .variable_bitrate = true, .quality = false};
  auto encoder = transcode::configure(candidate, settings);
  if (!encoder) return std::unexpected(encoder.error().display());
  GstElement* encoder_element = *encoder;
  if (auto r = add(candidate.element, encoder); !r) return std::unexpected(r.error());
  auto sink = transcode::element("fakesink");
  // With sync on, the sink would hold buffers to their time stamps and the result would stay near
  // 30 fps however quick the encoder is.
  if (sink) g_object_set(*sink, "sync", FALSE, nullptr);
  if (auto r = add("fakesink", sink); !r) return std::unexpected(r.error());
  for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
    if (!gst_element_link(chain[i], chain[i + 1])) {
      return std::unexpected(fmt::format("could not link {} to {}", GST_OBJECT_NAME(chain[i]),
                                         GST_OBJECT_NAME(chain[i + 1])));
    }
  }

  GstPad* pad = gst_element_get_static_pad(encoder_element, "src");
  if (!pad) return std::unexpected(std::string("encoder has no src pad"));
  // Installed before the pipeline plays, so the first buffer is stamped too. The probe keeps a
  // bare pointer to `stamps`.
  gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, on_buffer, &stamps, nullptr);
  gst_object_unref(pad);

  if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    return std::unexpected(std::string("Element failed to change its state"));
  }
  GstBus* bus = gst_element_get_bus(pipeline);
  GstMessage* message = nullptr;
  if (bus) {
    // Returns null when the time runs out with neither end of stream nor error.
    message = gst_bus_timed_pop_filtered(bus, kWait, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    gst_object_unref(bus);
  }
  // Stop the streaming thread before the stamps go out of scope.
  gst_element_set_state(pipeline, GST_STATE_NULL);
  if (!message) return std::unexpected(std::string("timed out"));
  if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
    GError* error = nullptr;
    gst_message_parse_error(message, &error, nullptr);
    std::string text = error && error->message ? error->message : "";
    if (error) g_error_free(error);
    gst_message_unref(message);
    return std::unexpected(text);
  }
  gst_message_unref(message);
  std::lock_guard lock(stamps.m);
  return throughput_fps(stamps.stamps);
}

}  // namespace

// n stamps enclose n - 1 intervals: 90 stamps over 0.89 seconds give 100 fps. The encoder's delay
// before its first buffer is not counted. Fewer than 11 stamps give an error instead of a rate.
std::expected<double, std::string> throughput_fps(const std::vector<FrameStamp>& stamps) {
  const std::size_t n = stamps.size();
  if (n < 11) return std::unexpected(fmt::format("only {} frames came out", n));
  const double seconds = std::chrono::duration<double>(stamps.back() - stamps.front()).count();
  // The floor of one millisecond avoids a division by zero when all stamps coincide.
  return static_cast<double>(n - 1) / std::max(seconds, 0.001);
}

bool probe_throughput(const EncoderCandidate& candidate) {
  auto fps = measure(candidate);
  // An unknown rate counts as too slow, so discover() drops an encoder whose test fails or times
  // out.
  if (!fps) {
    OVIST_LOG_WARN(kLog, "CPU encoder throughput unknown", {"encoder", candidate.element}, {"err", fps.error()});
    return false;
  }
  OVIST_LOG_INFO(kLog, "CPU encoder throughput", {"encoder", candidate.element}, {"fps", *fps}, {"needed", kNeededFps});
  return *fps >= kNeededFps;
}

}  // namespace ovist_capture::encoder
