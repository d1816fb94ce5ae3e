// What the maintenance pass removes for good: clips that have been in the trash longer than the
// retention, and the ended sessions that the retention rule (`recorder/volumes/retention.h`)
// lets go: expired, trashed past their grace or on a volume over its cap. Sessions being moved
// and sessions still being cut from are kept. Each session's rows go, synced, before its files.
// Orchestrator task only; logs under ovist_recorder::orchestrator::maintenance.
#pragma once

#include "recorder/library/sessions.h"
#include "runtime/task.h"
#include "orchestrator/state.h"

namespace ovist_recorder::orchestrator::maintenance {

// Purges the clips deleted before now − `deleted_clip_retention`, tells the clients
// (`clipsDeleted`), then removes their derivative folders, files and thumbnails. True when a
// clip left the library.
ovist_runtime::Task<bool> purge_clips(Orchestrator& state);

// Lets the sessions found in folders go whose user purged them from the trash (past its grace)
// or whose folder is gone (`folder_gone.h`): their rows only, the folders never touched, each
// told to the clients (`sessionsDeleted`) once its row is gone. Then removes the ended sessions
// that the retention rule lets go, oldest first, each awaited before the next, then stores the
// library's footage bytes in `disk.usedByOvist`. True when a session left the library.
ovist_runtime::Task<bool> apply_retention(Orchestrator& state);

// Marks the session's journal removed (renamed to `kRemovedJournalName`, the rename synced),
// deletes the session's rows (one synced transaction), tells the clients (`sessionsDeleted`),
// wakes the upload worker, and hands the removal of its folder and its derivatives to the
// blocking pool; false, with the rows kept and nothing told, when the mark or the library failed.
ovist_runtime::Task<bool> delete_session(OrchestratorServices& services, ClipJobState& clip_jobs,
                                         DerivativeState& derivative_state, TransferState& transfer_state,
                                         const library::sessions::EndedSessionRow& session);

}  // namespace ovist_recorder::orchestrator::maintenance
