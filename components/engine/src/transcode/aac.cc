// The AAC chain and its encoder delay, measured by one impulse through avenc_aac and avdec_aac.
#include "engine/transcode/aac.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>

#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace ovist_engine::transcode {

namespace {

// Length of the probe signal in mono samples, about 171 ms at 48 kHz. kImpulseIndex must stay
// below it, as measure_delay writes the impulse at that index.
constexpr std::size_t kProbeSamples = 8192;
constexpr float kImpulse = 0.9F;
// Limits the wait for one sample, not the whole drain, so a slow but steady pipeline can take
// longer in total.
constexpr std::chrono::seconds kPullLimit(5);

// Mono float at both ends of the probe makes one array element equal one sample, so positions in
// the input and the decoded output can be compared directly. The caller owns the returned caps.
GstCaps* probe_caps(std::uint32_t rate) {
  return gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "F32LE", "layout", G_TYPE_STRING, "interleaved",
                             "rate", G_TYPE_INT, static_cast<gint>(rate), "channels", G_TYPE_INT, 1, nullptr);
}

std::string element_name(GstElement* e) {
  gchar* name = gst_element_get_name(e);
  std::string out = name ? name : "";
  g_free(name);
  return out;
}

// Covers the early returns of measure_delay: the pipeline has to reach the NULL state before its
// last reference goes, and the elements it holds go with it.
struct PipelineGuard {
  GstElement* pipeline = nullptr;
  ~PipelineGuard() {
    if (!pipeline) return;
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
  }
};

// Moves each timed buffer earlier by the encoder delay. With 1024 samples at 48 kHz the delay is
// 21333333 ns: a buffer stamped 21333333 leaves with 0, while one stamped 0 is dropped. Buffers
// without a timestamp pass unchanged.
GstPadProbeReturn shift_timestamps(GstPad*, GstPadProbeInfo* info, gpointer user) {
  const auto* delay = static_cast<const EncoderDelay*>(user);
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  if (!buffer || !GST_BUFFER_PTS_IS_VALID(buffer)) return GST_PAD_PROBE_OK;
  const auto shifted = shifted_time(GST_BUFFER_PTS(buffer), *delay);
  if (!shifted) return GST_PAD_PROBE_DROP;
  // Making the buffer writable can yield a different buffer and uses up the old reference, so the
  // result has to be stored back into the probe info below.
  buffer = gst_buffer_make_writable(buffer);
  GST_BUFFER_PTS(buffer) = *shifted;
  GST_BUFFER_DTS(buffer) = *shifted;
  GST_PAD_PROBE_INFO_DATA(info) = buffer;
  return GST_PAD_PROBE_OK;
}

// Pulls every decoded sample until end of stream.
EngineResult<std::vector<float>> drain(GstAppSink* sink) {
  std::vector<float> out;
  for (;;) {
    GstSample* sample = gst_app_sink_try_pull_sample(sink, std::chrono::nanoseconds(kPullLimit).count());
    // A null sample means either end of stream or an expired wait; only the end-of-stream flag
    // tells a complete result from a stalled pipeline.
    if (!sample) {
      if (gst_app_sink_is_eos(sink)) return out;
      return std::unexpected(EngineError{Timeout{kPullLimit}});
    }
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (buffer) {
      GstMapInfo map;
      if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        gst_sample_unref(sample);
        return std::unexpected(build_error("Failed to map buffer readable"));
      }
      const auto* samples = reinterpret_cast<const float*>(map.data);
      // The samples are copied because the mapped memory is valid only until the unmap; the size
      // is in bytes, hence the division.
      out.insert(out.end(), samples, samples + map.size / sizeof(float));
      gst_buffer_unmap(buffer, &map);
    }
    gst_sample_unref(sample);
  }
}

}  // namespace

// The product is formed in 128 bits, since 64 would overflow from about 18.4 billion samples on.
// The division rounds down, and a rate of 0 counts as 1 to avoid dividing by zero.
std::uint64_t EncoderDelay::nanoseconds() const {
  __extension__ typedef unsigned __int128 U128;
  return static_cast<std::uint64_t>(static_cast<U128>(samples) * 1'000'000'000U / (rate == 0 ? 1U : rate));
}

std::optional<std::uint64_t> shifted_time(std::uint64_t pts, const EncoderDelay& delay) {
  const std::uint64_t delay_ns = delay.nanoseconds();
  // Without this test the unsigned subtraction would wrap to a huge timestamp; a time equal to the
  // delay is kept and becomes 0.
  if (pts < delay_ns) return std::nullopt;
  return pts - delay_ns;
}

// Takes the loudest sample as the impulse and its distance from index, where it was put in, as the
// delay: put in at 2000 and found at 3024, it gives 1024 samples.
std::optional<EncoderDelay> find_impulse(std::span<const float> samples, std::size_t index, std::uint32_t rate) {
  if (samples.empty()) return std::nullopt;
  std::size_t best = 0;
  float best_magnitude = -1.0F;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const float magnitude = std::fabs(samples[i]);
    if (magnitude >= best_magnitude) {  // NaN never wins; on ties the later sample does
      best = i;
      best_magnitude = magnitude;
    }
  }
  const float value = samples[best];
  // Rejects a peak before the input position, which would make the difference wrap, and pure
  // silence. If all samples are NaN, best is still 0 and the NaN test catches it.
  if (best < index || value == 0.0F || std::isnan(value)) return std::nullopt;
  return EncoderDelay{best - index, rate};
}

// Sends one impulse through a private pipeline and blocks until the decoded end of stream. The
// result covers the full round trip, so any delay the decoder adds is included. Bitrate and rate
// should match those of the real chain, as aac_chain ensures.
EngineResult<EncoderDelay> measure_delay(std::int32_t bitrate, std::uint32_t rate) {
  if (auto r = init(); !r) return std::unexpected(r.error());

  PipelineGuard guard{gst_pipeline_new("ovist-aac-delay-probe")};
  GstBin* bin = GST_BIN(guard.pipeline);
  // The array is in link order, and later code relies on the positions: 0 is the source, 1 the
  // encoder, 5 the sink.
  const char* factories[] = {"appsrc", "avenc_aac", "aacparse", "avdec_aac", "audioconvert", "appsink"};
  GstElement* elements[6] = {};
  for (std::size_t i = 0; i < 6; ++i) {
    auto made = element(factories[i]);
    if (!made) return std::unexpected(made.error());
    elements[i] = *made;
    if (!gst_bin_add(bin, elements[i])) {
      gst_object_unref(elements[i]);
      return std::unexpected(build_error("Failed to add elements"));
    }
  }
  for (std::size_t i = 0; i + 1 < 6; ++i) {
    if (!gst_element_link(elements[i], elements[i + 1])) {
      return std::unexpected(build_error(fmt::format("Failed to link elements '{}' and '{}'",
                                                     element_name(elements[i]), element_name(elements[i + 1]))));
    }
  }
  GstCaps* caps = probe_caps(rate);
  g_object_set(elements[0], "caps", caps, "format", GST_FORMAT_TIME, nullptr);
  g_object_set(elements[1], "bitrate", static_cast<gint>(bitrate), nullptr);
  // With sync off the sink hands samples over as soon as they are decoded instead of pacing them
  // by the clock.
  g_object_set(elements[5], "caps", caps, "sync", FALSE, nullptr);
  gst_caps_unref(caps);

  if (gst_element_set_state(guard.pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    return std::unexpected(build_error("Element failed to change its state"));
  }

  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, kProbeSamples * sizeof(float), nullptr);
  {
    GstMapInfo map;
    gst_buffer_map(buffer, &map, GST_MAP_WRITE);
    auto* samples = reinterpret_cast<float*>(map.data);
    std::fill(samples, samples + kProbeSamples, 0.0F);
    samples[kImpulseIndex] = kImpulse;
    gst_buffer_unmap(buffer, &map);
  }
  GST_BUFFER_PTS(buffer) = 0;
  GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale(kProbeSamples, GST_SECOND, rate == 0 ? 1 : rate);
  // The push takes ownership of the buffer even when it fails, so the error path must not release
  // it.
  if (const GstFlowReturn flow = gst_app_src_push_buffer(GST_APP_SRC(elements[0]), buffer); flow != GST_FLOW_OK) {
    return std::unexpected(build_error(fmt::format("feeding the delay probe: {}", gst_flow_get_name(flow))));
  }
  // End of stream makes the codec elements flush what they still hold, and it is what lets drain
  // finish successfully.
  if (const GstFlowReturn flow = gst_app_src_end_of_stream(GST_APP_SRC(elements[0])); flow != GST_FLOW_OK) {
    return std::unexpected(build_error(fmt::format("ending the delay probe: {}", gst_flow_get_name(flow))));
  }

  auto decoded = drain(GST_APP_SINK(elements[5]));
  gst_element_set_state(guard.pipeline, GST_STATE_NULL);
  if (!decoded) return std::unexpected(decoded.error());
  return delay_from(*decoded, rate);
}

EngineResult<EncoderDelay> delay_from(std::span<const float> decoded, std::uint32_t rate) {
  auto delay = find_impulse(decoded, kImpulseIndex, rate);
  if (!delay) return std::unexpected(EngineError{Invalid{"avenc_aac delay probe found no impulse"}});
  return *delay;
}

// The delay is measured before anything touches bin, so a failed probe leaves it unchanged. On
// success bin owns both elements and the returned pointers are borrowed; linking the chain to its
// neighbours is left to the caller.
EngineResult<AacChain> aac_chain(GstBin* bin, std::int32_t bitrate, std::uint32_t rate) {
  auto delay = measure_delay(bitrate, rate);
  if (!delay) return std::unexpected(delay.error());

  auto encoder = element("avenc_aac");
  if (!encoder) return std::unexpected(encoder.error());
  g_object_set(*encoder, "bitrate", static_cast<gint>(bitrate), nullptr);
  auto parser = element("aacparse");
  if (!parser) {
    gst_object_unref(*encoder);
    return std::unexpected(parser.error());
  }
  if (!gst_bin_add(bin, *encoder)) {
    gst_object_unref(*encoder);
    gst_object_unref(*parser);
    return std::unexpected(build_error("Failed to add elements"));
  }
  if (!gst_bin_add(bin, *parser)) {
    gst_object_unref(*parser);
    return std::unexpected(build_error("Failed to add elements"));
  }
  if (!gst_element_link(*encoder, *parser)) {
    return std::unexpected(build_error(
        fmt::format("Failed to link elements '{}' and '{}'", element_name(*encoder), element_name(*parser))));
  }
  GstPad* src = gst_element_get_static_pad(*parser, "src");
  if (!src) return std::unexpected(build_error("aacparse without src pad"));
  // The probe sits behind the parser, so it corrects finished AAC frames and leaves the encoder's
  // input alone. It gets its own heap copy of the delay, deleted with the probe, because the local
  // one ends with this call.
  gst_pad_add_probe(src, GST_PAD_PROBE_TYPE_BUFFER, shift_timestamps, new EncoderDelay(*delay),
                    [](gpointer p) { delete static_cast<EncoderDelay*>(p); });
  gst_object_unref(src);
  return AacChain{*encoder, *parser, *delay};
}

}  // namespace ovist_engine::transcode
