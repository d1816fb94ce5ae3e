// Deleting a file the orchestrator no longer wants (a job's stray output, an old thumbnail, a
// purged or moved clip's file). The orchestrator's task hands the removal to the blocking pool
// and waits for it a short while only, so a disk that stalls does not hold it; the plain call
// blocks for the length of one unlink and serves code already on the pool.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "runtime/blocking.h"
#include "runtime/files/file_ops.h"
#include "runtime/task.h"
#include "orchestrator/removals/removals_under_way.h"

namespace ovist_recorder::orchestrator {
struct OrchestratorServices;
struct TransferState;
}  // namespace ovist_recorder::orchestrator

namespace ovist_recorder::orchestrator::removals {

// How long the caller waits for a removal before it goes on without it.
inline constexpr std::chrono::milliseconds kRemovalWait{50};

// Through `ops`: a file that is already gone is no error; any other failure is logged WARN
// "cannot remove file" {path, err} and never reaches the caller.
void remove_file(ovist_runtime::files::FileOps& ops, const std::filesystem::path& path);
// The same through the state's file seam on its blocking pool (in place when the state has
// none), counted in the state's removals under way with the `bytes` it frees, when known.
ovist_runtime::Task<void> remove_file(OrchestratorServices& services, TransferState& transfer_state,
                                      std::filesystem::path path, std::uint64_t bytes = 0);

// Removes the files through the state's file seam on its blocking pool, each removal synced into
// its folder, counted in the state's removals under way, and waits until that is over, at most
// kSyncedRemovalWait (one that takes longer ends on its own). For removals that the next write
// records as done: a local move's old copy goes for good before the move is stored done.
inline constexpr std::chrono::seconds kSyncedRemovalWait{20};
ovist_runtime::Task<void> remove_files_synced(OrchestratorServices& services, TransferState& transfer_state,
                                              std::vector<std::filesystem::path> paths);

// Runs `remove` (of `path`, freeing `bytes`) on `pool`, counted in `under_way` (when given) until
// it has ended, and waits for it at most kRemovalWait; one that takes longer ends on its own.
// `remove` reports its own failure.
ovist_runtime::Task<void> remove_on_pool(ovist_runtime::BlockingPool& pool, std::shared_ptr<RemovalsUnderWay> under_way,
                                         std::filesystem::path path, std::function<void()> remove,
                                         std::uint64_t bytes = 0);

}  // namespace ovist_recorder::orchestrator::removals
