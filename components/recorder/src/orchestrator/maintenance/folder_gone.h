// Whether a session folder is gone for good: not there, its going on the disk (its parent
// synced), and the volume marking it was noted (or found) under read again at its root. A drive
// that is away leaves a bare mount point, where a recording or a move may have made a
// `sessions` folder and a start a marker of its own; a folder missing there is not gone. Blocking.
// Used by the start-up clean-up (the notes of own folders) and retention (the sessions found in
// folders), which also look at what stands at a path through `fs::entry_status`.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "protocol/library/storage_volume.h"
#include "protocol/uuid.h"
#include "runtime/files/file_ops.h"
#include "runtime/files/io_error.h"

namespace ovist_recorder::orchestrator::maintenance {

// The stamp of the marking `dir` ({root}/sessions/{id}) lies under: its root a listed volume's
// folder whose marker names that volume, with its stamp (`volumes::read_stamp`); none otherwise.
std::optional<ovist_protocol::Uuid> folder_marking(ovist_runtime::files::FileOps& files, const std::filesystem::path& dir,
                                                   const std::vector<ovist_protocol::library::StorageVolume>& volumes);

// The stamp of the marking at `dir`'s root, whichever volume its marker names: what a note made
// now keeps. None for no marker or no stamp.
std::optional<ovist_protocol::Uuid> root_marking(ovist_runtime::files::FileOps& files, const std::filesystem::path& dir);

// `volumes` are the listed volumes; `marked_under` the stamp kept with the note or the found
// row. Only that marking, read again at the root, proves the folder gone: a marking of another
// stamp (a start's at a bare mount point), a marker without a stamp, or none proves nothing, and
// so does a row without a stamp, whatever any marker's time says.
bool session_folder_gone(ovist_runtime::files::FileOps& files, const std::filesystem::path& dir,
                         const std::vector<ovist_protocol::library::StorageVolume>& volumes,
                         const std::optional<ovist_protocol::Uuid>& marked_under);

}  // namespace ovist_recorder::orchestrator::maintenance
