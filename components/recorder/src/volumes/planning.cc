// The volume decisions. The planner keeps, for one run, the room of every connected active
// volume, the excess of every connected volume and the clips already given an action, in hash
// tables keyed by id; its lists hold pointers to the caller's entries.
#include "recorder/volumes/planning.h"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <unordered_set>

namespace ovist_recorder::volumes {
namespace {

// The largest move in used or free bytes that status_list_changed still ignores: 268,435,455, so a
// move of exactly 256 MiB counts as a change.
constexpr std::uint64_t kUnlistedChange = 0xFFFFFFF;

// Stops at zero: with free space under the reserve, plain unsigned subtraction would wrap round to
// an enormous room.
std::uint64_t minus(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }
// Compares before adding, so the sum stops at the maximum instead of wrapping to a small number.
std::uint64_t plus(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}
std::uint64_t distance(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; }

// Null stands for both a volume without a status and a disconnected one, so callers need a single
// test.
const pl::VolumeStatus* connected_status(const std::vector<pl::VolumeStatus>& statuses, const VolumeId& id) {
  const auto* s = status_of(statuses, id);
  return s && s->connected ? s : nullptr;
}

const pl::StorageVolume* volume_of(const std::vector<pl::StorageVolume>& volumes, const VolumeId& id) {
  for (const auto& v : volumes)
    if (v.id == id) return &v;
  return nullptr;
}

bool has_role(const std::vector<pl::StorageVolume>& volumes, const VolumeId& id, pl::VolumeRole role) {
  const auto* v = volume_of(volumes, id);
  return v && v->role == role;
}

// The active volumes as recording candidates: record, then overflow, then pinned.
std::vector<const pl::StorageVolume*> candidates(const std::vector<pl::StorageVolume>& volumes) {
  // Within one role the caller's order is kept, which makes that order the user of this list's
  // preference. The pointers lead into `volumes`.
  std::vector<const pl::StorageVolume*> out;
  for (auto role : {pl::VolumeRole::record, pl::VolumeRole::overflow, pl::VolumeRole::pinned})
    for (const auto& v : volumes)
      if (v.role == role && v.state.active()) out.push_back(&v);
  return out;
}

// Books the bytes of each action as soon as it is chosen, so a later fits() or excess() sees the
// volumes as they will stand after the actions so far. It keeps references to both lists, which
// must outlive it.
class Planner {
 public:
  Planner(const std::vector<pl::StorageVolume>& volumes, const std::vector<pl::VolumeStatus>& statuses,
          std::uint64_t reserve)
      : volumes_(volumes), statuses_(statuses) {
    for (const auto& v : volumes) {
      const auto* s = connected_status(statuses, v.id);
      if (!s) continue;
      // A retiring volume gets no entry here, and a disconnected one was skipped above, so fits()
      // refuses both as targets without a further check.
      if (v.state.active()) room_[v.id] = room(v, *s, reserve);
      const std::uint64_t shortfall = minus(reserve, s->free);
      const std::uint64_t over_cap = v.cap_bytes ? minus(s->used, *v.cap_bytes) : 0;
      // The larger of the two, not their sum, because each freed byte helps both. With reserve 50,
      // free 20, cap 100 and used 110, the shortfall is 30 and the cap is passed by 10; freeing 30
      // settles both.
      excess_[v.id] = std::max(shortfall, over_cap);
    }
  }

  bool connected(const VolumeId& id) const { return connected_status(statuses_, id) != nullptr; }
  bool fits(const VolumeId& to, std::uint64_t bytes) const {
    const auto it = room_.find(to);
    return it != room_.end() && it->second >= bytes;
  }
  // A disconnected volume has no entry and reads as 0, which ends plan's walk over it before
  // anything is chosen.
  std::uint64_t excess(const VolumeId& id) const {
    const auto it = excess_.find(id);
    return it == excess_.end() ? 0 : it->second;
  }
  bool planned(const ClipId& id) const { return planned_.contains(id); }

  void move_clip(const FootageClip& c, const VolumeId& to) {
    shift(c.volume_id, to, c.bytes);
    planned_.insert(c.clip_id);
    out_.push_back(actions::MoveClip{c.clip_id, c.volume_id, to});
  }
  void move_session(const FootageSession& s, const VolumeId& to) {
    shift(s.volume_id, to, s.bytes);
    out_.push_back(actions::MoveSession{s.session_id, s.volume_id, to});
  }
  void delete_clip(const FootageClip& c) {
    lower(excess_, c.volume_id, c.bytes);
    raise(room_, c.volume_id, c.bytes);
    planned_.insert(c.clip_id);
    out_.push_back(actions::DeleteClip{c.clip_id, c.volume_id});
  }

  // Callable only on an expiring planner, because it moves the list out; plan does this as its
  // last step.
  std::vector<FootageAction> result() && { return std::move(out_); }

 private:
  using Table = std::unordered_map<VolumeId, std::uint64_t>;
  static void lower(Table& t, const VolumeId& id, std::uint64_t n) {
    // Changes existing entries only. Using operator[] here would give a retiring or disconnected
    // volume an entry, and fits() might then accept it as a target.
    if (auto it = t.find(id); it != t.end()) it->second = minus(it->second, n);
  }
  static void raise(Table& t, const VolumeId& id, std::uint64_t n) {
    if (auto it = t.find(id); it != t.end()) it->second = plus(it->second, n);
  }
  // The target's excess needs no raising: callers ask fits() first, and bytes within its room
  // break neither its reserve nor its cap.
  void shift(const VolumeId& from, const VolumeId& to, std::uint64_t n) {
    lower(room_, to, n);
    lower(excess_, from, n);
    raise(room_, from, n);
  }

  const std::vector<pl::StorageVolume>& volumes_;
  const std::vector<pl::VolumeStatus>& statuses_;
  Table room_;
  Table excess_;
  std::unordered_set<ClipId> planned_;
  std::vector<FootageAction> out_;
};

// Footage on an absent volume can be neither read nor deleted, so it is dropped before any
// decision. The pointers lead into `items`, which must stay unchanged while they are used.
template <class T, class Key>
std::vector<const T*> oldest_first(const std::vector<T>& items, const Planner& p, Key key) {
  std::vector<const T*> out;
  for (const auto& item : items)
    if (p.connected(item.volume_id)) out.push_back(&item);
  // std::sort does not keep equal items in order, so the callers' keys pair the time with the id
  // to give the same plan for the same input.
  std::sort(out.begin(), out.end(), [&](const T* a, const T* b) { return key(*a) < key(*b); });
  return out;
}

}  // namespace

const pl::VolumeStatus* status_of(const std::vector<pl::VolumeStatus>& statuses, const VolumeId& id) {
  for (const auto& s : statuses)
    if (s.id == id) return &s;
  return nullptr;
}

// The tighter of two limits. Free 500 with reserve 100 leaves 400, but cap 1000 with used 900
// leaves 100, so the room is 100.
std::uint64_t room(const pl::StorageVolume& volume, const pl::VolumeStatus& status, std::uint64_t reserve) {
  std::uint64_t r = minus(status.free, reserve);
  if (volume.cap_bytes) r = std::min(r, minus(*volume.cap_bytes, status.used));
  return r;
}

std::optional<VolumeId> next_record_volume(const std::vector<pl::StorageVolume>& volumes,
                                           const std::vector<pl::VolumeStatus>& statuses, std::uint64_t reserve) {
  const auto listed = candidates(volumes);
  // The first pass honours the caps as well as the reserve.
  for (const auto* v : listed)
    if (const auto* s = connected_status(statuses, v->id); s && room(*v, *s, reserve) > 0) return v->id;
  // Every listed volume is at its cap or reserve, so this pass drops the cap and keeps the
  // reserve: recording past a cap is preferred to having no volume at all.
  for (const auto* v : listed)
    if (const auto* s = connected_status(statuses, v->id); s && s->free > reserve) return v->id;
  return std::nullopt;
}

// Entries are compared by position, so a reordered list counts as changed. last_seen is not
// compared, since it advances with each successful probe and would make every round a change.
bool status_list_changed(const std::vector<pl::VolumeStatus>& before, const std::vector<pl::VolumeStatus>& now) {
  if (before.size() != now.size()) return true;
  for (std::size_t i = 0; i < now.size(); ++i) {
    const auto& a = before[i];
    const auto& b = now[i];
    if (a.id != b.id || a.path != b.path || a.connected != b.connected || a.clips != b.clips) return true;
    // Settles that both or neither have progress, so the next line may dereference both after
    // testing one.
    if (a.retiring.has_value() != b.retiring.has_value()) return true;
    if (a.retiring && (a.retiring->stalled != b.retiring->stalled || a.retiring->total != b.retiring->total)) return true;
    if (distance(a.used, b.used) > kUnlistedChange || distance(a.free, b.free) > kUnlistedChange) return true;
  }
  return false;
}

// The stages run in order of precedence, each using the room the earlier ones left: retiring
// volumes, starred clips, old footage, then volumes over their limits. A clip given an action in
// one stage is passed over by the later ones.
std::vector<FootageAction> plan(const std::vector<pl::StorageVolume>& volumes,
                                const std::vector<pl::VolumeStatus>& statuses,
                                const std::vector<FootageClip>& clips, const std::vector<FootageSession>& sessions,
                                const pl::VolumePolicy& policy, std::uint64_t reserve, UnixMillis now) {
  Planner p(volumes, statuses, reserve);
  const auto sorted_clips =
      oldest_first(clips, p, [](const FootageClip& c) { return std::pair(c.created_at.value, c.clip_id); });
  const auto sorted_sessions =
      oldest_first(sessions, p, [](const FootageSession& s) { return std::pair(s.ended_at.value, s.session_id); });

  // Retiring volumes give their footage to their target while it has room; a clip that does not
  // fit is passed over and smaller ones after it still go.
  for (const auto& v : volumes) {
    const auto* retiring = v.state.get<pl::RetiringVolume>();
    const auto* move = retiring ? retiring->footage.get<pl::MoveFootageTo>() : nullptr;
    // Skips active volumes, and retiring ones whose footage is not to be moved.
    if (!move) continue;
    for (const auto* c : sorted_clips)
      if (c->volume_id == v.id && p.fits(move->to, c->bytes)) p.move_clip(*c, move->to);
    for (const auto* s : sorted_sessions)
      if (s->volume_id == v.id && p.fits(move->to, s->bytes)) p.move_session(*s, move->to);
  }

  // From here the trash is left out: deleted clips are not worth moving.
  std::vector<const FootageClip*> kept;
  std::vector<const FootageClip*> trashed;
  for (const auto* c : sorted_clips) (c->in_trash ? trashed : kept).push_back(c);

  std::vector<VolumeId> pinned;
  for (const auto& v : volumes)
    if (v.role == pl::VolumeRole::pinned && p.connected(v.id)) pinned.push_back(v.id);
  for (const auto* c : kept) {
    if (!c->starred || p.planned(c->clip_id) || has_role(volumes, c->volume_id, pl::VolumeRole::pinned)) continue;
    // The first pinned volume in list order with enough room wins, not the emptiest.
    const auto target = std::find_if(pinned.begin(), pinned.end(), [&](const VolumeId& t) { return p.fits(t, c->bytes); });
    if (target != pinned.end()) p.move_clip(*c, *target);
  }

  if (policy.move_older && !statuses.empty() && p.connected(policy.move_older->to)) {
    const VolumeId to = policy.move_older->to;
    // Widened before multiplying, because 30 days is already 2,592,000,000 ms, more than a signed
    // 32-bit integer holds.
    const std::int64_t cut_off = now.value - static_cast<std::int64_t>(policy.move_older->after_days) * kDayMs;
    for (const auto* c : kept) {
      // The clips run from the oldest, so the first one at or after the cut-off ends the search.
      if (c->created_at.value >= cut_off) break;
      if (p.planned(c->clip_id) || !has_role(volumes, c->volume_id, pl::VolumeRole::record)) continue;
      // A starred clip waits for room on a connected pinned volume instead of following the age
      // rule.
      if (c->starred && !pinned.empty()) continue;
      if (p.fits(to, c->bytes)) p.move_clip(*c, to);
    }
    for (const auto* s : sorted_sessions)
      if (s->ended_at.value < cut_off && has_role(volumes, s->volume_id, pl::VolumeRole::record) &&
          p.fits(to, s->bytes))
        p.move_session(*s, to);
  }

  const bool delete_oldest = policy.when_full == pl::WhenFull::delete_oldest;
  // Walked by index because a clip may only move to a volume later in the list; two full volumes
  // therefore cannot pass footage back and forth.
  for (std::size_t vi = 0; vi < volumes.size(); ++vi) {
    const VolumeId v = volumes[vi].id;
    // Deleting starts with the trash: its clips hold space that nobody wants back.
    std::vector<const FootageClip*> walk;
    if (delete_oldest)
      for (const auto* c : trashed)
        if (c->volume_id == v) walk.push_back(c);
    for (const auto* c : kept)
      if (c->volume_id == v) walk.push_back(c);
    for (const auto* c : walk) {
      // Stops once enough is booked: an excess of 30 over clips of 20 each falls to 10, then 0,
      // and the third clip stays.
      if (p.excess(v) == 0) break;
      if (p.planned(c->clip_id)) continue;
      if (delete_oldest) {
        // Starred clips are never deleted, even if the volume then stays over its limit.
        if (!c->starred) p.delete_clip(*c);
        continue;
      }
      std::optional<VolumeId> target;
      for (std::size_t ti = vi + 1; ti < volumes.size() && !target; ++ti) {
        const auto& t = volumes[ti];
        if (t.role == pl::VolumeRole::pinned && !c->starred) continue;
        if (p.fits(t.id, c->bytes)) target = t.id;
      }
      // Unlike the retiring stage, a clip that fits nowhere ends the walk, so younger clips do not
      // leave ahead of it.
      if (!target) break;
      p.move_clip(*c, *target);
    }
  }
  return std::move(p).result();
}

}  // namespace ovist_recorder::volumes
