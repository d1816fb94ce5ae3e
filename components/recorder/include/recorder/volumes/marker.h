// The marker file `.ovist-volume` that ties a folder to its storage volume, so that a volume is
// recognised after a restart or at another mount point, and a folder is never handed to a second
// volume. Blocking: callers run these on the blocking pool (the record-volume claim at start-up,
// settings changes, the volume refresh).
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "protocol/id.h"
#include "protocol/library/storage_volume.h"
#include "recorder/volumes/mounts.h"
#include "runtime/files/file_ops.h"
#include "runtime/files/io_error.h"

namespace ovist_recorder::volumes {

namespace files = ovist_runtime::files;

inline constexpr std::string_view kMarkerFile = ".ovist-volume";
// Beside the marker, the stamp of this marking of the folder: a random id written with the marker
// when the marker is written, or beside a marker that has none. The marker itself holds the
// volume's id and nothing else (what older builds and other recorders read); the stamp tells this
// marking from another of the same volume, such as one a start wrote at the bare mount point of a
// drive that is away. A folder's note keeps the stamp it was made under, and only that stamp
// proves the folder gone.
inline constexpr std::string_view kStampFile = ".ovist-volume-stamp";

// The id the folder's marker names: none when there is no marker file or its text (trimmed) is
// not a UUID; a file that cannot be read (no access, not UTF-8) is the error.
files::IoResult<std::optional<ovist_protocol::VolumeId>> read_marker(files::FileOps& ops,
                                                                     const std::filesystem::path& folder);

// The stamp of the folder's marking when its marker names `id` and a stamp reads beside it; none
// otherwise, a read error included. The marker is read before and after the stamp, so a drive
// mounted or unmounted in between gives none.
std::optional<ovist_protocol::Uuid> read_stamp(files::FileOps& ops, const std::filesystem::path& folder,
                                               const ovist_protocol::VolumeId& id);

// Creates the folder as needed and marks it as the volume's: nothing is written when the marker
// names `id` already and has its stamp (a stamp is added beside one that has none, and a stamp
// file that holds none is replaced, neither failing the call); a marker
// naming another volume is refused (`already_exists`, "{folder} already belongs to volume {id}")
// and left untouched; a marker that is not a UUID is replaced. A new marker gets a new stamp,
// written and synced before it, so a marker never stands with another marking's stamp. The
// marker file holds the 36-character id and nothing else. With `mounts`, a missing folder under
// a removable root that nothing is mounted on is refused ("{root} is not mounted").
files::IoResult<void> write_marker(files::FileOps& ops, const std::filesystem::path& folder,
                                   const ovist_protocol::VolumeId& id, MountTable* mounts = nullptr);

// Deletes the folder's marker, then its stamp; a missing one counts as deleted.
files::IoResult<void> remove_marker(files::FileOps& ops, const std::filesystem::path& folder);

// Where the volume's marker is: its listed `path` when the marker there names it, else the first
// folder of `other_mount_candidates` whose marker names it (the drive came back at another mount
// point), else none. A marker that cannot be read counts as no match; never fails.
std::optional<std::string> read_marker_at(files::FileOps& ops, MountTable& mounts,
                                          const ovist_protocol::library::StorageVolume& volume);

}  // namespace ovist_recorder::volumes
