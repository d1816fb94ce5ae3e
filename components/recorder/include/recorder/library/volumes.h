// The library side of storage volumes: where this PC's footage lies and how much each volume
// holds, room-making, adopting copies recorded before volumes existed, when volumes were last
// seen, and following a volume whose folder moved.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "protocol/id.h"
#include "protocol/quantities.h"
#include "recorder/library/clips.h"
#include "recorder/library/library.h"
#include "runtime/task.h"

namespace ovist_recorder::library::volumes {

using ovist_protocol::ClipId;
using ovist_protocol::UnixMillis;
using ovist_protocol::VolumeId;
template <class T>
using Op = ovist_runtime::Task<LibraryResult<T>>;

// One present copy of a clip on this PC.
struct ClipFootage {
  std::filesystem::path file;
  ClipId clip_id;
  std::uint64_t bytes = 0;
  UnixMillis created_at;
  std::optional<VolumeId> volume;  // none: a copy from before volumes existed
  bool starred = false;
  bool deleted = false;
  bool operator==(const ClipFootage&) const = default;
};

struct VolumeUsage {
  std::optional<std::uint64_t> smallest;  // the smallest single copy or session counted
  std::uint64_t bytes = 0;
  std::uint32_t clips = 0;
  bool operator==(const VolumeUsage&) const = default;
};

// Present copies on this PC of clips with a file, oldest clip first; trashed ones flagged.
Op<std::vector<ClipFootage>> footage_at_location(Library lib);
// Deletes the clip (its copies, queue row and ranges go with it) and records `clipPurged`, with a
// synced commit (its files go next); the row as it was, or none.
Op<std::optional<clips::ClipRow>> delete_clip_for_room(Library lib, ClipId clip);
// Puts this PC's sessions and copies without a volume on `volume`; the clips whose copy moved.
Op<std::vector<ClipId>> adopt_record_volume(Library lib, VolumeId volume);
// Bytes per volume of this PC's copies (present or copying) and kept session segments.
Op<std::map<std::optional<VolumeId>, VolumeUsage>> usage_by_volume(Library lib);
Op<std::map<VolumeId, UnixMillis>> volume_sightings(Library lib);
Op<void> mark_volume_seen(Library lib, std::vector<VolumeId> volumes, UnixMillis at);
// Rewrites stored paths under `from` (the folder itself or below it) to lie under `to`.
Op<void> rebase_paths(Library lib, std::string from, std::string to);

}  // namespace ovist_recorder::library::volumes
