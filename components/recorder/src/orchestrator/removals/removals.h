// The file and folder removals the orchestrator hands to the blocking pool: the owner task never
// waits on a disk for them (one that stalls or hangs would hold every command). The drives do not
// show the room a removal frees before it has ended: making room counts the bytes of those under
// way as room on their volume already, and deletes nothing more on a volume while one is under
// way there, however long it takes (`removals_under_way.h`). A single file's removal is beside
// this in `remove_file.h`. Used by retention, the purge, making room, the transfer outcomes, the
// session moves, the held segments, the jobs' ends and the derivative removal; this family stands
// below all of them and needs no more of the state than its records.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "orchestrator/removals/removals_under_way.h"

namespace ovist_recorder::orchestrator {
struct OrchestratorServices;
struct TransferState;
}  // namespace ovist_recorder::orchestrator

namespace ovist_recorder::orchestrator::removals {

// Hands the removal of the folder at `path` (with everything in it; a missing one is no error)
// to the blocking pool through the state's file seam, counted under way until it has ended, and
// returns at once. A failure reaches `on_failure` with its text ("cannot remove {path}: {error}"),
// on the pool's thread. Without a pool the removal runs in place. `first`, a file in the folder,
// goes before the rest, its removal synced to the disk: a cut in between leaves no `first`.
// `last`, a file in the folder, goes after everything else in it, with the folder: a cut on the
// way leaves it standing in what is left.
void remove_folder_later(OrchestratorServices& services, TransferState& transfer_state, std::filesystem::path path,
                         std::function<void(const std::string&)> on_failure,
                         std::optional<std::filesystem::path> first = std::nullopt,
                         std::optional<std::filesystem::path> last = std::nullopt);

}  // namespace ovist_recorder::orchestrator::removals
