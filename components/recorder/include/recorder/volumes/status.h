// One volume's measured state: where its marker is found, whether its drive can be read, its
// space, what footage it holds and when it was last seen; and the progress of a retiring
// volume. The probe is blocking (markers, the mount table, the drive); the progress is pure.
// Called by the volume refresh.
#pragma once

#include <map>
#include <optional>
#include <vector>

#include "protocol/library/storage_volume.h"
#include "protocol/library/volume_status.h"
#include "recorder/library/volumes.h"
#include "recorder/volumes/disk_space.h"
#include "recorder/volumes/mounts.h"
#include "runtime/files/file_ops.h"

namespace ovist_recorder::volumes {

namespace pl = ovist_protocol::library;
using Usage = std::map<ovist_protocol::VolumeId, library::volumes::VolumeUsage>;
using Sightings = std::map<ovist_protocol::VolumeId, ovist_protocol::UnixMillis>;

// What probing a volume reads.
struct Probe {
  ovist_runtime::files::FileOps& files;
  MountTable& mounts;
  DiskSpace& disk;
};

// The status of `volume`, without retiring progress: connected when its marker is found and
// that folder's drive can be read; `path` the folder it was found in, else the listed one; free
// and total 0 when not connected; used and clips from `usage`; lastSeen `now` when connected,
// else the previous status's, else the library's sighting, else none.
pl::VolumeStatus volume_status(const pl::StorageVolume& volume, const std::vector<pl::VolumeStatus>& previous,
                               const Sightings& sightings, const Usage& usage, Probe probe,
                               ovist_protocol::UnixMillis now);

// The status of a volume whose probe did not answer in time: not connected, `path` where the
// previous status found it (else the listed folder), free and total 0, used, clips and lastSeen
// as for any volume that is not connected.
pl::VolumeStatus unanswered_status(const pl::StorageVolume& volume, const std::vector<pl::VolumeStatus>& previous,
                                   const Sightings& sightings, const Usage& usage);

// The progress of a retiring volume that has a status: total max(startedWith, used), done the
// rest; stalled when footage is left and it cannot move (the source or the target is not
// connected, or the target has less room than the smallest piece of footage). None for an
// active volume or one without status.
std::optional<pl::RetiringProgress> retiring_progress(const pl::StorageVolume& volume,
                                                      const std::vector<pl::StorageVolume>& volumes,
                                                      const std::vector<pl::VolumeStatus>& statuses,
                                                      const Usage& usage, std::uint64_t reserve);

}  // namespace ovist_recorder::volumes
