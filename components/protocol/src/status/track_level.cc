/*
 * Gathers audio levels into batches with one entry per track, keeping the loudest values seen
 * since the last batch. A batch is handed out when a track it already holds reports again and the
 * minimum interval has passed.
 */
#include "protocol/status/track_level.h"

#include <algorithm>
#include <cmath>

namespace ovist_protocol::status {

namespace {

// The loudest channel, with quiet and broken values at the floor.
float loudest(const std::vector<float>& channels) {
  // Starting at the floor means an empty list, or one of nothing but NaN, reads as silence.
  float out = kSilenceDb;
  for (float v : channels)
    if (!std::isnan(v) && v > out) out = v;
  return out;
}

}  // namespace

std::optional<std::vector<TrackLevel>> LevelBatcher::add(const AudioTrackId& track, const std::vector<float>& peak_db,
                                                         const std::vector<float>& rms_db, Clock::time_point now) {
  std::optional<std::vector<TrackLevel>> out;
  bool held = std::ranges::any_of(batch_, [&](const TrackLevel& l) { return l.track_id == track; });
  // The finished batch leaves before the new reading is merged, so that reading opens the next
  // batch. A track not yet in the batch never sends it out, which gives other tracks room to join.
  if (held && now - last_batch_ >= kMinInterval) {
    out = std::move(batch_);
    // A moved-from vector has no guaranteed content, so it is cleared before reuse.
    batch_.clear();
    last_batch_ = now;
  }
  merge(track, loudest(peak_db), loudest(rms_db));
  return out;
}

void LevelBatcher::merge(const AudioTrackId& track, float peak, float rms) {
  auto it = std::ranges::find_if(batch_, [&](const TrackLevel& l) { return l.track_id == track; });
  if (it == batch_.end()) {
    batch_.push_back(TrackLevel{track, peak, rms, peak >= kClippingDb});
    return;
  }
  it->peak_db = std::max(it->peak_db, peak);
  it->rms_db = std::max(it->rms_db, rms);
  it->clipping = it->peak_db >= kClippingDb;
}

}  // namespace ovist_protocol::status
