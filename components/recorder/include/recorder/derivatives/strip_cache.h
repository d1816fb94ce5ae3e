// The strip records of every session level a client has asked for, shared by the local API
// (which makes an entry on the first request and reads the disk once) and the orchestrator
// (which adds finished strips to entries that exist and removes strips of evicted segments).
// One lock guards the whole cache; every step under it is short. Any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "protocol/id.h"
#include "protocol/jobs/filmstrip_index.h"
#include "protocol/jobs/filmstrip_spec.h"
#include "protocol/jobs/segment_strip.h"
#include "recorder/library/library.h"
#include "runtime/blocking.h"

namespace ovist_recorder::derivatives {

using ovist_protocol::MediaTime;
using ovist_protocol::SessionId;
using ovist_protocol::jobs::FilmstripIndex;
using ovist_protocol::jobs::FilmstripLevel;
using ovist_protocol::jobs::SegmentStrip;

// The index of one entry's strips, in ascending `seq`: each tile lasts until the next tile
// begins, across segments, but ends at its segment's range end at a gap in the numbers and
// after the last strip. Strips without an image or tiles give no sheet.
FilmstripIndex index_from_strips(const std::map<std::uint32_t, SegmentStrip>& strips);

class StripCache {
 public:
  // What a lookup found: nothing yet (the caller reads the disk), or the entry's index (none
  // when the entry holds no strip).
  struct Found {
    std::optional<FilmstripIndex> index;
  };

  // The index of a loaded entry; none when there is no loaded entry.
  std::optional<Found> lookup(const SessionId& session, FilmstripLevel level) const;

  // Marks a disk read under way, making the entry when there is none, so that strips finished
  // meanwhile are kept. Every begin_load is followed by finish_load or abandon_load.
  void begin_load(const SessionId& session, FilmstripLevel level);
  // Merges what the disk held (a stored `seq` wins) and gives the entry's index.
  Found finish_load(const SessionId& session, FilmstripLevel level, std::vector<SegmentStrip> from_disk);
  // The read failed: an entry that no read has filled and none is filling goes.
  void abandon_load(const SessionId& session, FilmstripLevel level);

  // A finished strip of a session level: replaces the stored one of the same `seq` when the
  // entry exists, and makes none. Returns the largest range end of the entry's strips after
  // the update, or none without an entry.
  std::optional<MediaTime> add_strip(const SessionId& session, FilmstripLevel level, SegmentStrip strip);
  // Segments that left the replay buffer: their strips leave every entry of the session.
  void remove_segments(const SessionId& session, const std::vector<std::uint32_t>& seqs);
  // A session deleted for good: its entries go.
  void forget_session(const SessionId& session);

  std::size_t entry_count() const;

 private:
  struct Key {
    SessionId session;
    FilmstripLevel level;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const;
  };
  struct Entry {
    std::map<std::uint32_t, SegmentStrip> strips;
    bool loaded = false;       // a disk read has been merged: the entry is the only source now
    unsigned loading = 0;      // reads under way
  };
  mutable std::mutex m_;
  std::unordered_map<Key, Entry, KeyHash> entries_;  // m_
};

// The two shared handles the derivative routes and the orchestrator use: the library (to find
// derivative folders), the strip cache, and the blocking pool for the disk reads. Copies share.
struct DerivativeStore {
  library::Library library;
  std::shared_ptr<StripCache> strips;
  ovist_runtime::BlockingPool* blocking = nullptr;  // outlives every copy
};

// The assembled index of a session level: from the cache once the level has been read, else
// from the strip records on disk (read once). None means "not derived yet": no folder, no
// record, or a folder that cannot be listed (logged). A library error, or a failed blocking
// task, is the error.
ovist_runtime::Task<library::LibraryResult<std::optional<FilmstripIndex>>> strip_index(DerivativeStore store,
                                                                                       SessionId session,
                                                                                       FilmstripLevel level);

}  // namespace ovist_recorder::derivatives
