// Deleting a file the orchestrator no longer wants (a job's stray output, an old thumbnail, a
// purged or moved clip's file). The orchestrator's task awaits the removal on the blocking pool;
// the plain call blocks for the length of one unlink and serves code already on the pool.
#pragma once

#include <filesystem>

#include "runtime/files/file_ops.h"
#include "runtime/task.h"

namespace ovist_recorder::orchestrator {
struct Orchestrator;
}  // namespace ovist_recorder::orchestrator

namespace ovist_recorder::orchestrator::capture {

// A file that is already gone is no error; any other failure is logged WARN "cannot remove
// file" {path, err} and never reaches the caller.
void remove_file(const std::filesystem::path& path);
// The same through `ops`.
void remove_file(ovist_runtime::files::FileOps& ops, const std::filesystem::path& path);
// The same through the state's file seam on its blocking pool, awaited (in place when the state
// has no pool).
ovist_runtime::Task<void> remove_file(Orchestrator& state, std::filesystem::path path);

}  // namespace ovist_recorder::orchestrator::capture
