// Cue playback through GStreamer to the default audio output (PulseAudio's pulsesink). Lives in
// the late-loaded media module; runs only on the `sound-cues` thread.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "recorder/sounds/output.h"

namespace ovist_recorder::sounds::gst {

// Longest a cue may take from playing to its end.
inline constexpr std::chrono::seconds kPlaybackLimit{3};

// Plays one request to its end: appsrc (S16LE, mono, the sound's rate) → audioconvert →
// audioresample → pulsesink, the samples scaled by the volume held to 0..1. INFO "sound cue
// playing" once playing, DEBUG "sound cue finished" at its end. The error is the framework's
// text, "cannot start playback: {}", "{} ({})", "no bus" or "playback did not finish within 3s".
std::expected<void, std::string> play_cue(const CueRequest& request);

// The `sound-cues` thread playing through play_cue; "cannot start the sound cue thread: {}".
std::expected<std::shared_ptr<CuePlayer>, std::string> start_thread();

}  // namespace ovist_recorder::sounds::gst
