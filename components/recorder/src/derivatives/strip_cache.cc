// The shared strip cache and the index built from one entry's strips.
#include "recorder/derivatives/strip_cache.h"

#include <algorithm>
#include <limits>

namespace ovist_recorder::derivatives {

using ovist_protocol::jobs::FilmstripTile;

// Walks the strips in sequence order, which the map guarantees, and holds back one tile until its
// end is known, normally the start of the next tile. Tiles at 0 and 2 s in a strip ending at 4 s
// become 0 to 2 and 2 to 4.
FilmstripIndex index_from_strips(const std::map<std::uint32_t, SegmentStrip>& strips) {
  FilmstripIndex out;
  std::optional<FilmstripTile> pending;
  const SegmentStrip* previous = nullptr;
  auto close_pending = [&](MediaTime end) {
    if (!pending) return;
    pending->end = end;
    out.tiles.push_back(*pending);
    pending.reset();
  };
  for (const auto& [seq, strip] : strips) {
    if (previous != nullptr) {
      const std::uint32_t p = previous->seq.value;
      // After a gap, say 4 followed by 6, the last tile of 4 ends with its own strip instead of
      // stretching over the missing segment. The test against the maximum keeps p + 1 from
      // wrapping round to 0.
      if (p == std::numeric_limits<std::uint32_t>::max() || p + 1 != strip.seq.value)
        close_pending(previous->range.end);
    }
    // Set before the skip below, so a strip without an image still counts as a neighbour: with 4,
    // 5 and 6 where 5 has no file, no gap is seen and the last tile of 4 runs on to the first of
    // 6.
    previous = &strip;
    if (!strip.file || strip.tiles.empty()) continue;
    // The index has one tile size, taken from the first strip that has tiles.
    if (out.tile_width == 0) {
      out.tile_width = strip.tile_width;
      out.tile_height = strip.tile_height;
    }
    // Read before the push, so it is the position the file name is about to take.
    const auto sheet = static_cast<std::uint32_t>(out.sheets.size());
    out.sheets.push_back(*strip.file);
    std::uint32_t h = 0;
    for (const MediaTime t : strip.tiles) {
      close_pending(t);
      // The empty end time is filled in by close_pending. Tiles lie in one row: at a width of 160
      // the third one has offset 320.
      pending = FilmstripTile{t, MediaTime{}, sheet, h * strip.tile_width, 0};
      ++h;
    }
  }
  if (previous != nullptr) close_pending(previous->range.end);
  return out;
}

std::size_t StripCache::KeyHash::operator()(const Key& k) const {
  return std::hash<SessionId>{}(k.session) * 31 + static_cast<std::size_t>(k.level);
}

// An empty optional means the level has not been read yet, even if add_strip has already put some
// strips there; an empty Found means it was read and holds none, so the disk need not be read
// again.
std::optional<StripCache::Found> StripCache::lookup(const SessionId& session, FilmstripLevel level) const {
  std::lock_guard lk(m_);
  auto it = entries_.find(Key{session, level});
  if (it == entries_.end() || !it->second.loaded) return std::nullopt;
  if (it->second.strips.empty()) return Found{};
  return Found{index_from_strips(it->second.strips)};
}

// Must come before the disk read: it creates the entry, and add_strip drops strips that have no
// entry to land in.
void StripCache::begin_load(const SessionId& session, FilmstripLevel level) {
  std::lock_guard lk(m_);
  ++entries_[Key{session, level}].loading;
}

StripCache::Found StripCache::finish_load(const SessionId& session, FilmstripLevel level,
                                          std::vector<SegmentStrip> from_disk) {
  std::lock_guard lk(m_);
  Entry& e = entries_[Key{session, level}];
  if (e.loading > 0) --e.loading;
  // A strip already in the entry wins over the one from disk, because it may have been added while
  // the read was running.
  for (auto& s : from_disk) e.strips.try_emplace(s.seq.value, std::move(s));
  e.loaded = true;
  if (e.strips.empty()) return Found{};
  return Found{index_from_strips(e.strips)};
}

void StripCache::abandon_load(const SessionId& session, FilmstripLevel level) {
  std::lock_guard lk(m_);
  auto it = entries_.find(Key{session, level});
  if (it == entries_.end()) return;
  if (it->second.loading > 0) --it->second.loading;
  // The entry goes only if no read has completed and no other is still under way; strips added
  // meanwhile go with it.
  if (!it->second.loaded && it->second.loading == 0) entries_.erase(it);
}

std::optional<MediaTime> StripCache::add_strip(const SessionId& session, FilmstripLevel level, SegmentStrip strip) {
  std::lock_guard lk(m_);
  auto it = entries_.find(Key{session, level});
  if (it == entries_.end()) return std::nullopt;
  auto& strips = it->second.strips;
  // Replaces an earlier strip of the same segment, unlike the merge in finish_load.
  strips.insert_or_assign(strip.seq.value, std::move(strip));
  MediaTime until = strips.begin()->second.range.end;
  // Takes the latest end over all strips, since the added one need not be the last.
  for (const auto& [seq, s] : strips) until = std::max(until, s.range.end);
  return until;
}

// Leaves the entry in place even when its last strip goes, so a loaded level stays loaded and
// lookup answers with an empty Found.
void StripCache::remove_segments(const SessionId& session, const std::vector<std::uint32_t>& seqs) {
  std::lock_guard lk(m_);
  for (const FilmstripLevel level : {FilmstripLevel::strip, FilmstripLevel::storyboard}) {
    auto it = entries_.find(Key{session, level});
    if (it == entries_.end()) continue;
    for (const std::uint32_t seq : seqs) it->second.strips.erase(seq);
  }
}

void StripCache::forget_session(const SessionId& session) {
  std::lock_guard lk(m_);
  for (const FilmstripLevel level : {FilmstripLevel::strip, FilmstripLevel::storyboard})
    entries_.erase(Key{session, level});
}

std::size_t StripCache::entry_count() const {
  std::lock_guard lk(m_);
  return entries_.size();
}

}  // namespace ovist_recorder::derivatives
