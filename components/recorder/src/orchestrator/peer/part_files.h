// The part files that fetch legs leave when they are stopped from outside: a cancelled leg's at
// once, and at start-up those of every fetch whose transfer no longer runs (the restart repair
// failed it, or it was cancelled or finished before its part file could go). Any task.
#pragma once

#include <filesystem>
#include <memory>
#include <set>
#include <vector>

#include "protocol/id.h"
#include "recorder/library/library.h"
#include "runtime/blocking.h"
#include "runtime/files/file_ops.h"
#include "runtime/task.h"

namespace ovist_recorder::orchestrator::peer {

// Removes one part file; a missing one is no error, another failure is logged.
ovist_runtime::Task<void> remove_fetch_part(ovist_runtime::BlockingPool& pool,
                                            std::shared_ptr<ovist_runtime::files::FileOps> files,
                                            std::filesystem::path part);

// Looks in the `clips` folder of each root for "{clip}-{transfer}.part" files of transfers
// between PCs and removes those whose transfer has ended and is not in `running`. Part files of
// other transfers, and of transfers the library does not know, stay.
ovist_runtime::Task<void> remove_ended_fetch_parts(library::Library lib,
                                                   ovist_runtime::BlockingPool& pool,
                                                   std::shared_ptr<ovist_runtime::files::FileOps> files,
                                                   std::vector<std::filesystem::path> roots,
                                                   std::set<ovist_protocol::TransferId> running);

}  // namespace ovist_recorder::orchestrator::peer
