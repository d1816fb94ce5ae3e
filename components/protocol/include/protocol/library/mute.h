// Pure operations on mute ranges: copying a session's ranges into a clip, turning stored ranges
// into the track mixes of a media job, and naming a recording's audio tracks in track order.
#pragma once

#include <optional>
#include <vector>

#include "protocol/library/media_range.h"
#include "protocol/library/mute_range.h"
#include "protocol/library/track.h"
#include "protocol/quantities.h"

namespace ovist_protocol::library::mute {

// The ranges cut to [start, end), in order, empty ones dropped; each copy gets a new identifier
// and stays on the session clock.
std::vector<MuteRange> copy_mutes_to_clip(const std::vector<MuteRange>& ranges, MediaTime start, MediaTime end);

// The given mixes unchanged, then the stored ranges of every other track cut to [start, end) and
// shifted by -origin, one new mix (gain 1.0) a track in first-seen order, its spans sorted by start.
std::vector<AudioTrackMix> apply_ranges(const std::optional<std::vector<AudioTrackMix>>& given,
                                        const std::vector<MuteRange>& stored, MediaTime start, MediaTime end,
                                        MediaTime origin);

// The trackIds of the audio tracks, by index ascending (stable); video tracks left out.
std::vector<AudioTrackId> audio_track_ids(const std::vector<TrackInfo>& tracks);

}  // namespace ovist_protocol::library::mute
