// The end and the progress of transfer tasks and peer legs, applied on the orchestrator task in
// message order: where the footage now lies, a move's source removed, the clean-up after a
// failure, the final state; and the published progress, at most once per 5 %.
#pragma once

#include "protocol/id.h"
#include "recorder/inbox/message.h"
#include "recorder/inbox/transfer_outcome.h"
#include "runtime/task.h"

namespace ovist_recorder::orchestrator {
struct Orchestrator;
struct OrchestratorServices;
struct TransferState;
}  // namespace ovist_recorder::orchestrator

namespace ovist_recorder::orchestrator::transfers {

// Applies the outcome of the transfer `id`. A transfer no longer in `running_transfers` (it was
// cancelled) only has the files of its outcome removed; nothing is written or published.
ovist_runtime::Task<void> run(Orchestrator& o, ovist_protocol::TransferId id, TransferOutcome outcome);

// A running transfer's progress: stored and published as `running` {progress, bytesDone} when it
// rose by 0.05 or more since the last one published, or reached 1.
ovist_runtime::Task<void> on_progress(OrchestratorServices& services, TransferState& transfer_state,
                                      messages::TransferProgress progress);

}  // namespace ovist_recorder::orchestrator::transfers
