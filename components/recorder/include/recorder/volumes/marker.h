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

// The id the folder's marker names: none when there is no marker file or its text (trimmed) is
// not a UUID; a file that cannot be read (no access, not UTF-8) is the error.
files::IoResult<std::optional<ovist_protocol::VolumeId>> read_marker(files::FileOps& ops,
                                                                     const std::filesystem::path& folder);

// Creates the folder as needed and marks it as the volume's: nothing is written when the marker
// names `id` already; a marker naming another volume is refused (`already_exists`, "{folder}
// already belongs to volume {id}") and left untouched; a marker that is not a UUID is replaced.
// The file holds the 36-character id and nothing else. With `mounts`, a missing folder under a
// removable root that nothing is mounted on is refused ("{root} is not mounted").
files::IoResult<void> write_marker(files::FileOps& ops, const std::filesystem::path& folder,
                                   const ovist_protocol::VolumeId& id, MountTable* mounts = nullptr);

// Deletes the folder's marker; a missing one counts as deleted.
files::IoResult<void> remove_marker(files::FileOps& ops, const std::filesystem::path& folder);

// Where the volume's marker is: its listed `path` when the marker there names it, else the first
// folder of `other_mount_candidates` whose marker names it (the drive came back at another mount
// point), else none. A marker that cannot be read counts as no match; never fails.
std::optional<std::string> read_marker_at(files::FileOps& ops, MountTable& mounts,
                                          const ovist_protocol::library::StorageVolume& volume);

}  // namespace ovist_recorder::volumes
