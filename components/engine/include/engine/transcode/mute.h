// Audio tracks of an export: the job's per-track mixes matched to the source's audio tracks,
// and the buffer probe that applies a track's gain and silences its muted spans in raw
// interleaved 32-bit float audio as it flows. The probe runs on the pad's streaming thread and
// reads only its own track.
#pragma once

#include <gst/gst.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "protocol/library/media_range.h"

namespace ovist_engine::transcode::mute {

using ovist_protocol::library::AudioTrackMix;
using ovist_protocol::library::MediaRange;

// One requested track found in the source.
struct SelectedTrack {
  std::vector<MediaRange> mutes;  // [start, end) µs, on the clock of the buffers' times
  std::uint32_t source_index = 0;  // position among the source's audio tracks
  float gain = 1.0F;
  bool operator==(const SelectedTrack&) const = default;
};

// For each mix in the job's order, the first source track of that identifier; mixes naming no
// source track are dropped, a track named twice is selected twice.
std::vector<SelectedTrack> select_tracks(std::span<const std::string> source_tracks,
                                         std::span<const AudioTrackMix> mixes);

// "audio/x-raw, format=F32LE, layout=interleaved" (owned by the caller).
GstCaps* float_caps();

// Whether the track changes any sample: a mute, or a gain at least epsilon away from 1.
bool changes_audio(const SelectedTrack& track);

// Installs the mix probe on `pad` (it owns the track), or nothing when the track changes nothing.
void install_probe(GstPad* pad, SelectedTrack track);

// Scales the samples by the gain (clamped to [0, 2]) and zeroes the muted frames of a buffer of
// `channels` interleaved channels at `rate` Hz whose first frame is at `pts_ns`.
void apply(const SelectedTrack& track, std::span<float> samples, std::uint32_t channels, std::uint32_t rate,
           std::uint64_t pts_ns);

}  // namespace ovist_engine::transcode::mute
