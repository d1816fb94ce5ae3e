// The microphone tracks of a capture and its open mute range, kept in the capture record.
#pragma once

#include <optional>
#include <vector>

#include "protocol/library/mute_range.h"
#include "protocol/quantities.h"

namespace ovist_recorder::orchestrator::mute {

// One microphone track of a capture; `silence` mutes its audio in the capture itself, otherwise
// its ranges only mark the span.
struct MicTrack {
  ovist_protocol::AudioTrackId track_id;
  bool silence = false;
  bool operator==(const MicTrack&) const = default;
};

// The mute state of one capture: its microphone tracks (fixed at its start) and the open range,
// if any (`source` set: open since `started_at`).
struct MuteState {
  std::vector<MicTrack> mic_tracks;
  ovist_protocol::MediaTime started_at{};
  std::optional<ovist_protocol::library::MuteSource> source;
};

}  // namespace ovist_recorder::orchestrator::mute
