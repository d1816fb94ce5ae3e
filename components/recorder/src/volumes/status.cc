// Probing one volume and the progress of a retiring one.
#include "recorder/volumes/status.h"

#include <algorithm>

#include "recorder/volumes/marker.h"
#include "recorder/volumes/planning.h"

namespace ovist_recorder::volumes {
namespace {

// Usage and the last sighting, once the probe has said whether the volume is connected.
void complete(pl::VolumeStatus& status, const std::vector<pl::VolumeStatus>& previous, const Sightings& sightings,
              const Usage& usage, ovist_protocol::UnixMillis now) {
  // Usage is filled in for a disconnected volume too, because it comes from the caller's table and
  // not from the disk.
  if (auto it = usage.find(status.id); it != usage.end()) {
    status.used = it->second.bytes;
    status.clips = it->second.clips;
  }
  // The present time for a connected volume, else the time in the previous list, else the stored
  // sighting; with none of these, last_seen is left alone.
  if (status.connected) {
    status.last_seen = now;
  } else if (const auto* before = status_of(previous, status.id); before && before->last_seen) {
    status.last_seen = before->last_seen;
  } else if (auto seen = sightings.find(status.id); seen != sightings.end()) {
    status.last_seen = seen->second;
  }
}

}  // namespace

pl::VolumeStatus volume_status(const pl::StorageVolume& volume, const std::vector<pl::VolumeStatus>& previous,
                               const Sightings& sightings, const Usage& usage, Probe probe,
                               ovist_protocol::UnixMillis now) {
  pl::VolumeStatus status;
  status.id = volume.id;
  status.path = volume.path;
  // The marker may turn up under another mount root, so the path becomes the place where it was
  // found and the space is asked for there. If that question fails, the path stays updated but the
  // volume does not count as connected.
  if (auto found = read_marker_at(probe.files, probe.mounts, volume)) {
    status.path = std::move(*found);
    if (auto space = probe.disk.space(status.path)) {
      status.connected = true;
      status.free = space->free;
      status.total = space->total;
    }
  }
  // Must follow the probe, since it chooses last_seen by `connected`.
  complete(status, previous, sightings, usage, now);
  return status;
}

// Built without touching the disk. It never marks the volume connected, so the zero time passed to
// complete goes unused.
pl::VolumeStatus unanswered_status(const pl::StorageVolume& volume, const std::vector<pl::VolumeStatus>& previous,
                                   const Sightings& sightings, const Usage& usage) {
  pl::VolumeStatus status;
  status.id = volume.id;
  status.path = volume.path;
  // Keeps the mount root an earlier probe found, which may differ from the configured path.
  if (const auto* before = status_of(previous, volume.id)) status.path = before->path;
  complete(status, previous, sightings, usage, ovist_protocol::UnixMillis{0});
  return status;
}

std::optional<pl::RetiringProgress> retiring_progress(const pl::StorageVolume& volume,
                                                      const std::vector<pl::StorageVolume>& volumes,
                                                      const std::vector<pl::VolumeStatus>& statuses,
                                                      const Usage& usage, std::uint64_t reserve) {
  const auto* retiring = volume.state.get<pl::RetiringVolume>();
  const auto* status = status_of(statuses, volume.id);
  if (!retiring || !status) return std::nullopt;
  auto progress = pl::retiring_progress(retiring->started_with, status->used);
  const auto* move = retiring->footage.get<pl::MoveFootageTo>();
  // With nothing left, or footage that is not to be moved, there is no move that could stall.
  if (status->used == 0 || !move) return progress;
  // Checked before the target, so when both are disconnected the source is the one reported.
  if (!status->connected) {
    progress.stalled = pl::MoveStall::source_disconnected;
    return progress;
  }
  const auto target = std::find_if(volumes.begin(), volumes.end(), [&](const pl::StorageVolume& v) { return v.id == move->to; });
  const auto* target_status = status_of(statuses, move->to);
  if (target == volumes.end() || !target_status || !target_status->connected) {
    progress.stalled = pl::MoveStall::target_disconnected;
    return progress;
  }
  // A retiring target counts as having no room, in line with the planner, which never moves
  // footage to one.
  const std::uint64_t target_room = target->state.active() ? room(*target, *target_status, reserve) : 0;
  std::uint64_t smallest = 1;
  if (auto it = usage.find(volume.id); it != usage.end() && it->second.smallest) smallest = *it->second.smallest;
  // The planner passes over clips that do not fit, so only the smallest item decides: room 5
  // against a smallest of 8 is full, room 10 is not. An unknown or zero size counts as 1, so a
  // target without room is still reported.
  if (target_room < std::max<std::uint64_t>(1, smallest)) progress.stalled = pl::MoveStall::target_full;
  return progress;
}

}  // namespace ovist_recorder::volumes
