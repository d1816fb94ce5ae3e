// Audio levels from the capture component's threads, by track index, handed on under each
// track's identifier: for a capture's level callback and for a meter or an audio test alike.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "recorder/media/levels.h"

namespace ovist_recorder::media::gst {

// Called by the capture component's threads with (track index, peak dB, RMS dB).
using LevelCallback = std::function<void(std::size_t track, float peak_db, float rms_db)>;

// Hands each reading to `publisher` under the identifier of that track; an index beyond `ids`
// is ignored. Thread-safe.
LevelCallback track_level_callback(std::vector<std::string> ids, levels::LevelsPublisher publisher);

}  // namespace ovist_recorder::media::gst
