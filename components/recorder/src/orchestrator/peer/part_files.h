// The part files that fetch legs leave when they are stopped from outside: a cancelled leg's at
// once, and at start-up those of every fetch whose transfer no longer runs (the restart repair
// failed it, or it was cancelled or finished before its part file could go). Any task.
#pragma once

#include <filesystem>
#include <memory>

#include "runtime/blocking.h"
#include "runtime/files/file_ops.h"
#include "runtime/task.h"

namespace ovist_recorder::orchestrator::peer {

// Removes one part file; a missing one is no error, another failure is logged.
ovist_runtime::Task<void> remove_fetch_part(ovist_runtime::BlockingPool& pool,
                                            std::shared_ptr<ovist_runtime::files::FileOps> files,
                                            std::filesystem::path part);

// The start-up removal of the part files that ended fetches left is the recovery's step, declared
// with the others in `recovery/recovery.h`.

}  // namespace ovist_recorder::orchestrator::peer
