// Whether a session folder is gone for good: not there, its going on the disk (its parent
// synced), and the library folder it lay in mounted, its volume's marker read at its root. A
// drive that is away leaves a bare mount point, where a recording or a move may have made a
// `sessions` folder; a folder missing there is not gone. Blocking. Used by the start-up
// clean-up (the notes of own folders) and retention (the sessions found in folders).
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "protocol/library/storage_volume.h"
#include "protocol/quantities.h"
#include "runtime/files/file_ops.h"

namespace ovist_recorder::orchestrator::maintenance {

// `dir` is {root}/sessions/{id}; `volumes` are the listed volumes. With `known_since` (when the
// folder was noted), only a marker written by then is proof: a start marks a missing record
// volume's folder anew, at the bare mount point of a drive that is away.
bool session_folder_gone(ovist_runtime::files::FileOps& files, const std::filesystem::path& dir,
                         const std::vector<ovist_protocol::library::StorageVolume>& volumes,
                         std::optional<ovist_protocol::UnixMillis> known_since = std::nullopt);

}  // namespace ovist_recorder::orchestrator::maintenance
