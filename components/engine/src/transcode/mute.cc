// Track selection and the gain-and-mute probe.
#include "engine/transcode/mute.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace ovist_engine::transcode::mute {

namespace {

// A nanosecond time multiplied by a sample rate can outgrow 64 bits: at 48000 Hz a signed value
// overflows after about 53 hours.
__extension__ using Wide = __int128;

constexpr float kEpsilon = std::numeric_limits<float>::epsilon();

// ⌈a ÷ b⌉ for b > 0, also for negative a.
Wide ceil_div(Wide a, Wide b) {
  // Division truncates toward zero. 7 / 2 gives 3 and needs the extra one, while -7 / 2 gives -3,
  // which is the ceiling already.
  const Wide q = a / b;
  return (a % b != 0 && a > 0) ? q + 1 : q;
}

// Applies gain and mutes to each buffer in place. Buffers without caps, rate, channels or a valid
// timestamp pass unchanged, as their samples cannot be placed in time.
GstPadProbeReturn on_buffer(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
  const auto* track = static_cast<const SelectedTrack*>(data);
  GstCaps* caps = gst_pad_get_current_caps(pad);
  if (!caps) return GST_PAD_PROBE_OK;
  gint rate = 0;
  gint channels = 0;
  bool fields = false;
  if (gst_caps_get_size(caps) > 0) {
    const GstStructure* s = gst_caps_get_structure(caps, 0);
    fields = gst_structure_get_int(s, "rate", &rate) && gst_structure_get_int(s, "channels", &channels);
  }
  gst_caps_unref(caps);
  if (!fields) return GST_PAD_PROBE_OK;
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  if (!buffer || !GST_BUFFER_PTS_IS_VALID(buffer)) return GST_PAD_PROBE_OK;
  // This may give up the old buffer and return a copy, so the probe info must get the new pointer
  // before any return.
  buffer = gst_buffer_make_writable(buffer);
  GST_PAD_PROBE_INFO_DATA(info) = buffer;
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_READWRITE)) return GST_PAD_PROBE_OK;
  // The data need not be aligned for floats: work on a copy.
  std::vector<float> samples(map.size / sizeof(float));
  std::memcpy(samples.data(), map.data, samples.size() * sizeof(float));
  // Raised to 1 before the cast; a negative value would become a huge unsigned one.
  apply(*track, samples, static_cast<std::uint32_t>(std::max(channels, 1)),
        static_cast<std::uint32_t>(std::max(rate, 1)), GST_BUFFER_PTS(buffer));
  std::memcpy(map.data, samples.data(), samples.size() * sizeof(float));
  gst_buffer_unmap(buffer, &map);
  return GST_PAD_PROBE_OK;
}

void free_track(gpointer data) { delete static_cast<SelectedTrack*>(data); }

}  // namespace

// The result follows the order of mixes, and each entry holds the track's position in
// source_tracks. Mixes for unknown tracks are dropped.
std::vector<SelectedTrack> select_tracks(std::span<const std::string> source_tracks,
                                         std::span<const AudioTrackMix> mixes) {
  std::vector<SelectedTrack> out;
  for (const auto& mix : mixes) {
    const auto found = std::find(source_tracks.begin(), source_tracks.end(), mix.track_id.value);
    if (found == source_tracks.end()) continue;
    out.push_back(SelectedTrack{mix.mutes, static_cast<std::uint32_t>(found - source_tracks.begin()), mix.gain});
  }
  return out;
}

// The layout on_buffer takes for granted when it reads the bytes as floats. The caller owns the
// returned caps.
GstCaps* float_caps() {
  return gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "F32LE", "layout", G_TYPE_STRING, "interleaved",
                             nullptr);
}

bool changes_audio(const SelectedTrack& track) {
  return !track.mutes.empty() || !(std::fabs(track.gain - 1.0F) < kEpsilon);
}

// The probe owns its copy of the track, and free_track deletes it when the probe goes away.
void install_probe(GstPad* pad, SelectedTrack track) {
  if (!changes_audio(track)) return;
  gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, on_buffer, new SelectedTrack(std::move(track)), free_track);
}

void apply(const SelectedTrack& track, std::span<float> samples, std::uint32_t channels, std::uint32_t rate,
           std::uint64_t pts_ns) {
  channels = std::max<std::uint32_t>(channels, 1);
  rate = std::max<std::uint32_t>(rate, 1);
  const std::size_t frames = samples.size() / channels;
  const float gain = std::clamp(track.gain, 0.0F, 2.0F);
  if (std::fabs(gain - 1.0F) >= kEpsilon) {
    for (float& s : samples) s *= gain;
  }
  // Rounded to the nearest frame, because timestamps are often cut to whole nanoseconds. At 48000
  // Hz, 21333333 ns is frame 1024; truncation would give 1023.
  const Wide first = (static_cast<Wide>(pts_ns) * rate + 500'000'000) / 1'000'000'000;
  auto local = [&](std::int64_t t) {
    // Rounding both ends up mutes frames from start up to, but not including, end, so adjoining
    // ranges neither overlap nor leave a gap. A mute from 10000 to 20000 µs at 48000 Hz spans
    // frames 480 to 960. In a buffer starting at frame 512 that is -32 to 448, clamped to 0 to
    // 448.
    const Wide frame = ceil_div(static_cast<Wide>(t) * rate, 1'000'000) - first;
    return static_cast<std::size_t>(std::clamp<Wide>(frame, 0, static_cast<Wide>(frames)));
  };
  for (const auto& range : track.mutes) {
    const std::size_t from = local(range.start.value);
    const std::size_t to = local(range.end.value);
    // Ranges outside this buffer clamp to equal ends and are skipped. Frame numbers are multiplied
    // by channels to reach the interleaved samples.
    if (from < to) std::fill(samples.begin() + from * channels, samples.begin() + to * channels, 0.0F);
  }
}

}  // namespace ovist_engine::transcode::mute
