// The fixed chain of one audio track: a silent live bed and its stream branches into a mixer,
// the volume stage "track-volume-{i}" and the level meter "track-level-{i}"; then the encoding
// tail (audioconvert, AAC encoder and parser) that ends at a muxer pad. Built by the capture
// graph, the audio meter and the audio test on the thread that starts them, before playing.
#pragma once

#include <gst/gst.h>

#include <cstdint>
#include <utility>

#include "capture/audio/track.h"
#include "capture/error.h"

namespace ovist_capture::audio {

// The one audio format inside a chain: F32LE, interleaved, 48000 Hz, 2 channels. A new reference.
GstCaps* track_caps();

// A capsfilter holding `caps` (not taken over), floating; `Build` with the framework's text.
CaptureResult<GstElement*> make_capsfilter(GstCaps* caps);

// The volume for a gain: limited to 0.0 .. 2.0; not a finite number gives 1.0.
double track_volume(float gain);

struct TrackChain {
  TrackRouterState state;
  GstElement* tail = nullptr;  // the level meter, owned by the bin; the caller links it onward
};

// Builds track `index`'s chain inside `bin` (a pipeline): silent bed, mixer, volume, level.
CaptureResult<TrackChain> build_track_chain(GstBin* bin, std::uint32_t index, const CaptureAudioTrack& track);

// Appends audioconvert and the AAC chain (192 kbit/s, 48 kHz) after `tail`; the AAC parser,
// whose src pad carries the encoded track (owned by the bin).
CaptureResult<GstElement*> build_track_encoder(GstBin* bin, GstElement* tail);

// The audio test's mixer for several chains (floating, not yet in a bin).
CaptureResult<GstElement*> make_test_mixer();

}  // namespace ovist_capture::audio
