// The retention rule: the cut-offs, each capped volume's excess kept in a table by id, and one
// walk over the sessions from the oldest.
#include "recorder/volumes/retention.h"

#include <algorithm>
#include <unordered_map>

namespace ovist_recorder::volumes {

// A session goes for any of three causes: its age, its time in the trash, or its volume being over
// its cap. The causes are reported separately, and ids in `kept` are spared from all three.
std::vector<SessionRemoval> sessions_to_remove(const std::vector<EndedSession>& ended,
                                               const std::vector<pl::StorageVolume>& volumes,
                                               const std::vector<pl::VolumeStatus>& statuses,
                                               const std::set<SessionId>& kept, UnixMillis now,
                                               const RetentionRules& rules) {
  const std::int64_t expiry = now.value - static_cast<std::int64_t>(rules.keep_sessions_days) * kDayMs;
  const std::int64_t trash = now.value - rules.trash_grace.count();
  const auto connected = [&](const VolumeId& id) {
    const auto* s = status_of(statuses, id);
    return s && s->connected;
  };

  // The first record volume stands in for a session that names none. Without one, only the two
  // time rules can apply to that session.
  std::optional<VolumeId> record;
  for (const auto& v : volumes)
    if (v.role == pl::VolumeRole::record) {
      record = v.id;
      break;
    }
  std::unordered_map<VolumeId, std::uint64_t> excess;
  for (const auto& v : volumes) {
    const auto* s = status_of(statuses, v.id);
    if (!v.cap_bytes || !s || !s->connected) continue;
    excess[v.id] = s->used > *v.cap_bytes ? s->used - *v.cap_bytes : 0;
  }

  std::vector<const EndedSession*> oldest_first;
  oldest_first.reserve(ended.size());
  for (const auto& s : ended) oldest_first.push_back(&s);
  // Stable, so sessions that ended at the same moment keep the caller's order.
  std::stable_sort(oldest_first.begin(), oldest_first.end(),
                   [](const EndedSession* a, const EndedSession* b) { return a->ended_at.value < b->ended_at.value; });

  std::vector<SessionRemoval> out;
  for (const auto* s : oldest_first) {
    if (kept.contains(s->session_id)) continue;
    const auto volume = s->volume_id ? s->volume_id : record;
    // Footage on a disconnected volume cannot be reached now; its sessions wait for a later run.
    if (volume && !connected(*volume)) continue;
    const bool expired = s->ended_at.value < expiry;
    const bool trashed = s->trashed_at && s->trashed_at->value < trash;
    const auto cap = volume ? excess.find(*volume) : excess.end();
    const bool over_cap = cap != excess.end() && cap->second > 0;
    if (!expired && !trashed && !over_cap) continue;
    // Sessions leaving for age or trash count towards the cap too. With an excess of 50, an
    // expired session of 30 leaves 20, the next one of 40 brings it to 0, and later ones stay.
    if (cap != excess.end()) cap->second = cap->second > s->bytes ? cap->second - s->bytes : 0;
    out.push_back(SessionRemoval{s->session_id, expired, trashed, over_cap});
  }
  return out;
}

}  // namespace ovist_recorder::volumes
