// The volume decisions that touch no file and no library: the room a volume has, the volume that
// recording continues on, whether a new status list is worth publishing, and the room planner,
// which decides which clips and sessions leave which volume and where they go (retiring volumes
// drained, starred clips onto pinned volumes, moveOlder, then whenFull). Pure; the orchestrator
// calls them on its task with the last volume statuses.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "protocol/id.h"
#include "protocol/library/storage_volume.h"
#include "protocol/library/volume_status.h"
#include "protocol/quantities.h"

namespace ovist_recorder::volumes {

namespace pl = ovist_protocol::library;
using ovist_protocol::ClipId;
using ovist_protocol::SessionId;
using ovist_protocol::UnixMillis;
using ovist_protocol::VolumeId;

inline constexpr std::int64_t kDayMs = 86'400'000;

// The status of volume `id` in `statuses`, when it has one.
const pl::VolumeStatus* status_of(const std::vector<pl::VolumeStatus>& statuses, const VolumeId& id);

// The bytes that may still be written to the volume: its free bytes above `reserve`, at most
// what its cap leaves of `used` (0 when either is used up).
std::uint64_t room(const pl::StorageVolume& volume, const pl::VolumeStatus& status, std::uint64_t reserve);

// The first active volume (record, then overflow, then pinned, each in list order) that is
// connected and has room; else the first of them whose free bytes exceed the reserve whatever
// its cap; else none.
std::optional<VolumeId> next_record_volume(const std::vector<pl::StorageVolume>& volumes,
                                           const std::vector<pl::VolumeStatus>& statuses, std::uint64_t reserve);

// Whether `now` differs from `before` enough to tell clients: ids, paths, connection, clip
// counts, a retirement's presence, stall and total, or used or free by more than 0xFFFFFFF.
bool status_list_changed(const std::vector<pl::VolumeStatus>& before, const std::vector<pl::VolumeStatus>& now);

// One present copy of a clip on a volume of this PC.
struct FootageClip {
  ClipId clip_id;
  VolumeId volume_id;
  std::uint64_t bytes = 0;
  UnixMillis created_at{};
  bool starred = false;
  bool in_trash = false;
};

// One ended session on a volume of this PC, with the bytes of its kept segments.
struct FootageSession {
  SessionId session_id;
  VolumeId volume_id;
  std::uint64_t bytes = 0;
  UnixMillis ended_at{};
};

namespace actions {
struct MoveClip {
  ClipId clip_id;
  VolumeId from;
  VolumeId to;
  bool operator==(const MoveClip&) const = default;
};
struct DeleteClip {
  ClipId clip_id;
  VolumeId from;
  bool operator==(const DeleteClip&) const = default;
};
struct MoveSession {
  SessionId session_id;
  VolumeId from;
  VolumeId to;
  bool operator==(const MoveSession&) const = default;
};
}  // namespace actions
using FootageAction = std::variant<actions::MoveClip, actions::DeleteClip, actions::MoveSession>;

// What should move or go, in the order it was decided. Volumes without a connected status give
// no room and need nothing, and their footage is left alone. Footage that fits nowhere is left
// out. `now` is the cut-off's base for moveOlder.
std::vector<FootageAction> plan(const std::vector<pl::StorageVolume>& volumes,
                                const std::vector<pl::VolumeStatus>& statuses,
                                const std::vector<FootageClip>& clips, const std::vector<FootageSession>& sessions,
                                const pl::VolumePolicy& policy, std::uint64_t reserve, UnixMillis now);

}  // namespace ovist_recorder::volumes
