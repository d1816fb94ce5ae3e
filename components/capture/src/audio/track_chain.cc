// Per-track chains: the silent live bed and the mixer, volume and level behind it; the encoding
// tail after the level meter.
#include "capture/audio/track_chain.h"

#include <fmt/format.h>

#include <cmath>
#include <initializer_list>

#include "audio/track_elements.h"
#include "engine/transcode/aac.h"
#include "runtime/log.h"

namespace ovist_capture::audio {

namespace {

// Both times are 50 ms in nanoseconds. They are guint64 because g_object_set is variadic and reads
// 64 bits for these properties; a plain int would be misread.
constexpr guint64 kMixerLatencyNs = 50'000'000;
constexpr guint64 kLevelIntervalNs = 50'000'000;
constexpr std::int32_t kAacBitrate = 192000;
constexpr std::uint32_t kAacRate = 48000;

}  // namespace

// Returns a new reference that the caller must release. Format, rate and channel count match what
// make_appsrc in the stream code declares.
GstCaps* track_caps() {
  return gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "F32LE", "layout", G_TYPE_STRING, "interleaved",
                             "rate", G_TYPE_INT, 48000, "channels", G_TYPE_INT, 2, nullptr);
}

// The property takes its own reference to the caps, so the caller keeps and still releases the one
// it passed in.
CaptureResult<GstElement*> make_capsfilter(GstCaps* caps) {
  auto filter = detail::build_element("capsfilter", nullptr);
  if (!filter) return filter;
  g_object_set(*filter, "caps", caps, nullptr);
  return filter;
}

double track_volume(float gain) {
  // Tested before the clamp because std::clamp would let NaN through. Infinity also becomes unity
  // gain, not the 2.0 ceiling; finite gains are limited, so 3.5 gives 2.0 and -1 gives 0.
  if (!std::isfinite(gain)) return 1.0;
  return std::clamp(static_cast<double>(gain), 0.0, 2.0);
}

// Each element goes into pending as soon as it exists, so an early return releases it. Once
// add_and_link has added an element, the bin owns it.
CaptureResult<TrackChain> build_track_chain(GstBin* bin, std::uint32_t index, const CaptureAudioTrack& track) {
  detail::Pending pending;
  auto mixer = detail::build_element("audiomixer", nullptr);
  if (!mixer) return std::unexpected(mixer.error());
  pending.hold(*mixer);
  // With inactive pads ignored, a newly attached stream that has not delivered a buffer yet does
  // not hold up the mix.
  g_object_set(*mixer, "ignore-inactive-pads", TRUE, "latency", kMixerLatencyNs, nullptr);
  // Output starts at the timestamp of the first buffer received instead of at zero.
  gst_util_set_object_arg(G_OBJECT(*mixer), "start-time-selection", "first");

  auto silence = detail::build_element("audiotestsrc", nullptr);
  if (!silence) return std::unexpected(silence.error());
  pending.hold(*silence);
  gst_util_set_object_arg(G_OBJECT(*silence), "wave", "silence");
  // 480 samples at the 48000 Hz set by the capsfilter make 10 ms per buffer. Being live, the
  // source paces them by the clock, so the mixer has input even with no stream attached.
  g_object_set(*silence, "is-live", TRUE, "samplesperbuffer", 480, nullptr);

  CapsRef caps = CapsRef::adopt(track_caps());
  auto silence_caps = make_capsfilter(caps.get());
  if (!silence_caps) return std::unexpected(silence_caps.error());
  pending.hold(*silence_caps);

  auto volume = detail::build_element("volume", volume_name(index).c_str());
  if (!volume) return std::unexpected(volume.error());
  pending.hold(*volume);
  g_object_set(*volume, "volume", track_volume(track.gain), nullptr);

  auto level = detail::make_element("level", level_name(index).c_str());
  if (!level) return std::unexpected(level.error());
  pending.hold(*level);
  g_object_set(*level, "interval", kLevelIntervalNs, "post-messages", TRUE, nullptr);

  if (auto r = detail::add_and_link(bin, pending, {*silence, *silence_caps}); !r) return std::unexpected(r.error());
  if (auto r = detail::add_and_link(bin, pending, {*mixer, *volume, *level}); !r) return std::unexpected(r.error());
  // Linking requests a sink pad from the mixer for the silence; attach_stream later requests
  // further pads for its branches.
  if (auto r = detail::link(*silence_caps, *mixer); !r) return std::unexpected(r.error());

  TrackChain out;
  out.state.source = track.source;
  out.state.mixer = ElementRef::share(*mixer);
  // attach_stream filters each branch with these same caps, so streams reach the mixer in the same
  // format as the silence.
  out.state.caps = std::move(caps);
  out.state.index = index;
  out.tail = *level;
  return out;
}

// Extends the chain from tail, which must already be in bin, through audioconvert and the encoder.
// The parser is returned for the caller to link onward.
CaptureResult<GstElement*> build_track_encoder(GstBin* bin, GstElement* tail) {
  detail::Pending pending;
  auto convert = detail::make_element("audioconvert", nullptr);
  if (!convert) return std::unexpected(convert.error());
  pending.hold(*convert);
  if (auto r = detail::add_and_link(bin, pending, {*convert}); !r) return std::unexpected(r.error());
  if (auto r = detail::link(tail, *convert); !r) return std::unexpected(r.error());

  auto chain = ovist_engine::transcode::aac_chain(bin, kAacBitrate, kAacRate);
  if (!chain) return std::unexpected(error::from_engine(chain.error()));
  if (auto r = detail::link(*convert, chain->encoder); !r) return std::unexpected(r.error());
  OVIST_LOG_DEBUG("ovist_capture::pipeline", "aac encoder delay", {"samples", chain->delay.samples});
  return chain->parser;
}

CaptureResult<GstElement*> make_test_mixer() {
  auto mixer = detail::build_element("audiomixer", nullptr);
  if (!mixer) return mixer;
  g_object_set(*mixer, "latency", kMixerLatencyNs, nullptr);
  gst_util_set_object_arg(G_OBJECT(*mixer), "start-time-selection", "first");
  return mixer;
}

}  // namespace ovist_capture::audio
