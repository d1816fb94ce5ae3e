// Creating a folder that footage goes into (a volume's folder, the library folder): never under
// the mount root of a removable drive that is not mounted, where it would land on the system
// drive beneath the empty mount point. Blocking.
#pragma once

#include <filesystem>

#include "recorder/volumes/mounts.h"
#include "runtime/files/file_ops.h"
#include "runtime/files/io_error.h"

namespace ovist_recorder::volumes {

// Creates `folder` with its missing parents. A folder that exists is fine; a missing one under
// an unmounted removable root is refused ("{root} is not mounted") and nothing is created.
// `mounts` may be null: no mount check.
ovist_runtime::files::IoResult<void> create_footage_folder(ovist_runtime::files::FileOps& ops, MountTable* mounts,
                                                           const std::filesystem::path& folder);

}  // namespace ovist_recorder::volumes
