/*
 * Cuts stored mute ranges to a span of time, either as new ranges for a clip or as mutes of an
 * audio mix, and lists audio tracks by index. Both uses go through the same cut, so a range that
 * misses the span leaves no trace.
 */
#include "protocol/library/mute.h"

#include <algorithm>

namespace ovist_protocol::library::mute {

namespace {

// The overlap of `r` with the span; a range wholly outside comes out with its start past its end
// and is dropped by the empty() test.
std::optional<MediaRange> cut(const MediaRange& r, MediaTime start, MediaTime end) {
  MediaRange c{std::max(r.start, start), std::min(r.end, end)};
  if (c.empty()) return std::nullopt;
  return c;
}

}  // namespace

// Times stay on the timeline of the source and are not moved to the start of the clip. Each copy
// gets an id of its own, so it can be changed apart from its original.
std::vector<MuteRange> copy_mutes_to_clip(const std::vector<MuteRange>& ranges, MediaTime start, MediaTime end) {
  std::vector<MuteRange> out;
  for (const auto& r : ranges) {
    auto c = cut(r.range, start, end);
    if (!c) continue;
    out.push_back(MuteRange{MuteRangeId::generate(), r.track_id, *c, r.source});
  }
  return out;
}

std::vector<AudioTrackMix> apply_ranges(const std::optional<std::vector<AudioTrackMix>>& given,
                                        const std::vector<MuteRange>& stored, MediaTime start, MediaTime end,
                                        MediaTime origin) {
  std::vector<AudioTrackMix> out;
  if (given) out = *given;
  // Splits `out` in two: mixes given by the caller come before this index, mixes made from stored
  // ranges after it.
  const std::size_t given_count = out.size();
  for (const auto& r : stored) {
    auto explicit_mix = std::find_if(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(given_count),
                                     [&](const AudioTrackMix& m) { return m.track_id == r.track_id; });
    // A given mix decides for its track: stored ranges are not added to it, even when its own
    // mutes are empty.
    if (explicit_mix != out.begin() + static_cast<std::ptrdiff_t>(given_count)) continue;
    auto c = cut(r.range, start, end);
    if (!c) continue;
    // With start 10, end 20 and origin 10, a stored range 5 to 12 is cut to 10 to 12 and becomes 0
    // to 2.
    MediaRange shifted{MediaTime{c->start.value - origin.value}, MediaTime{c->end.value - origin.value}};
    auto added = std::find_if(out.begin() + static_cast<std::ptrdiff_t>(given_count), out.end(),
                              [&](const AudioTrackMix& m) { return m.track_id == r.track_id; });
    if (added != out.end()) {
      added->mutes.push_back(shifted);
    } else {
      out.push_back(AudioTrackMix{r.track_id, 1.0F, {shifted}});
    }
  }
  // Only the added mixes are sorted; the given ones keep the order of their mutes. Overlapping
  // mutes are not joined.
  for (auto it = out.begin() + static_cast<std::ptrdiff_t>(given_count); it != out.end(); ++it) {
    std::stable_sort(it->mutes.begin(), it->mutes.end(),
                     [](const MediaRange& a, const MediaRange& b) { return a.start < b.start; });
  }
  return out;
}

std::vector<AudioTrackId> audio_track_ids(const std::vector<TrackInfo>& tracks) {
  std::vector<const TrackInfo*> audio;
  for (const auto& t : tracks) {
    if (t.kind.is<AudioTrack>()) audio.push_back(&t);
  }
  // Stable, so tracks with the same index keep their given order.
  std::stable_sort(audio.begin(), audio.end(), [](const TrackInfo* a, const TrackInfo* b) { return a->index < b->index; });
  std::vector<AudioTrackId> ids;
  ids.reserve(audio.size());
  for (const auto* t : audio) ids.push_back(t->kind.get<AudioTrack>()->track_id);
  return ids;
}

}  // namespace ovist_protocol::library::mute
