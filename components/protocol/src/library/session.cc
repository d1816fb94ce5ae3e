/*
 * Works out the state and the placements of a session from its stored facts alone. A missing
 * `ended_at` is what makes a session live in both functions.
 */
#include "protocol/library/session.h"

namespace ovist_protocol::library {

SessionState derive_state(const StoredSessionFacts& facts) {
  if (!facts.ended_at) return SessionState{LiveSession{facts.sealed_edge, facts.sealed_edge}};
  return SessionState{EndedSession{*facts.ended_at, facts.sealed_edge}};
}

std::vector<MediaPlacement> derive_placements(const StoredSessionFacts& facts) {
  std::vector<MediaPlacement> out;
  const bool live = !facts.ended_at;
  const UnixMillis updated = live ? facts.started_at : *facts.ended_at;
  // A live session is listed on its device even before any bytes are kept; an ended one only if
  // some bytes remain.
  if (live || facts.kept_bytes.value > 0) {
    out.push_back(MediaPlacement{PlacementLocation::device(facts.device_id, facts.volume_id),
                                 live ? PlacementState::copying : PlacementState::present, facts.kept_bytes.value,
                                 std::nullopt, updated});
  }
  // The cloud is listed once it has acknowledged bytes or accepted the end, and counts as present
  // only after the end is accepted, whatever the byte count.
  if (facts.cloud && (facts.cloud->end_accepted || facts.cloud->acknowledged.value > 0)) {
    out.push_back(MediaPlacement{PlacementLocation::cloud(),
                                 facts.cloud->end_accepted ? PlacementState::present : PlacementState::copying,
                                 facts.cloud->acknowledged.value, std::nullopt, updated});
  }
  return out;
}

}  // namespace ovist_protocol::library
