// Stream branches into a track's mixer: a device source ("audio{i}", pulsesrc) or a process
// source ("audio{i}-include-{pid}" / "audio{i}-exclude-{pid}", an appsrc fed by a loopback
// capture), then audioconvert, audioresample and the track caps. The audio router attaches and
// detaches them on a playing pipeline; the bus driver detaches a device source whose server went
// away or that stopped delivering (stall_watch.h), leaving the track its silent bed.
#pragma once

#include <gst/gst.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "capture/audio/track.h"
#include "capture/audio/track_feed.h"
#include "capture/error.h"

namespace ovist_capture::audio {

// Starts the process-loopback capture of a tree key (exclude: the default output without the
// tree of `pid`; otherwise the tree's own audio) feeding `feed`. Returns once the capture has
// started, or the system's message when it cannot.
using LoopbackStarter = std::function<std::expected<std::unique_ptr<LoopbackCapture>, std::string>(
    bool exclude, std::uint32_t pid, LoopbackFeed feed)>;

// The pulsesrc device of a key: an output's monitor ("<sink>.monitor", a monitor source name
// as given, or "@DEFAULT_MONITOR@"), or a microphone source (none: the server's default).
std::optional<std::string> pulse_device(const AudioStreamKey& key);

// Builds and links one stream branch into the track's mixer and brings it to the bin's state;
// for a tree key then starts its loopback capture through `start_loopback`.
CaptureResult<AttachedStream> attach_stream(TrackRouterState& track, GstBin* bin, const AudioStreamKey& key,
                                            const LoopbackStarter& start_loopback);

// Takes one stream branch out of the graph: stops its loopback capture, drops what its source
// still pushes, unlinks and releases the mixer pad, removes the elements, then sets them to NULL
// on a thread of its own for at most 1.5 s; a source that does not stop by then (stuck in its
// client library) is left behind, logged WARN "an audio source did not stop; it is left behind"
// {source}. Safe on a branch already taken out.
void detach_stream(GstBin* bin, GstElement* mixer, AttachedStream stream);

// Takes the device source "audio{track}" and its branch out of `pipeline` as detach_stream does,
// releasing its mixer pad; the track goes on with its silent bed. False when there was no such branch. Any thread
// but a streaming thread of the pipeline (the bus thread calls it).
bool detach_device_source(GstElement* pipeline, std::uint32_t track);

}  // namespace ovist_capture::audio
