// Settling the volume list of a PC's storage settings: the first volume made from the library
// folder when no list exists yet, and the older single-folder fields (`libraryDir`, `maxSize`)
// kept in step with the record volume. Run at start-up, by the volume refresh and on settings
// changes; it may read the library folder's marker, so it blocks.
#pragma once

#include <vector>

#include "protocol/library/storage_volume.h"
#include "protocol/settings/storage_settings.h"
#include "runtime/files/file_ops.h"

namespace ovist_recorder::volumes {

// The first active volume whose role is record; else the first active volume; else none.
const ovist_protocol::library::StorageVolume* record_volume(
    const std::vector<ovist_protocol::library::StorageVolume>& list);
ovist_protocol::library::StorageVolume* record_volume(std::vector<ovist_protocol::library::StorageVolume>& list);

// Completes `settings` in place. `previous` is the record the change started from, none at
// start-up. Cannot fail: an unreadable marker gives the first volume a new id.
void identify(ovist_protocol::settings::StorageSettings& settings,
              const ovist_protocol::settings::StorageSettings* previous, ovist_runtime::files::FileOps& ops);

// Writes every volume path and the library folder in their one normal form, so that a volume
// written "X/" and the same volume found again as "X" are the same text. Run once a changed
// list has passed the check, which reports a path as it was written.
void normalise_paths(ovist_protocol::settings::StorageSettings& settings);

}  // namespace ovist_recorder::volumes
