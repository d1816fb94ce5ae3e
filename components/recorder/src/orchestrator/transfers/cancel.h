// Cancelling a transfer wherever it is: running here (its task is stopped and, for a copy
// between this PC's volumes or a fetch leg, what it wrote is removed once its file work has
// stopped, by a task of its own in `stopping_transfers`), parked as a peer leg, or only stored.
// Orchestrator task only.
#pragma once

#include <expected>

#include "protocol/api/command_error.h"
#include "protocol/id.h"
#include "protocol/library/transfer.h"
#include "runtime/task.h"

namespace ovist_recorder::orchestrator {
struct OrchestratorServices;
struct TransferState;
}  // namespace ovist_recorder::orchestrator

namespace ovist_recorder::orchestrator::transfers {

// The transfer as stored after the cancel: `cancelled`, its `copying` target dropped when it was
// running or parked. Refused with not_found "transfer {} does not exist" and conflict "transfer
// {} has already finished".
ovist_runtime::Task<std::expected<ovist_protocol::library::Transfer, ovist_protocol::api::CommandError>> cancel(
    OrchestratorServices& services, TransferState& transfer_state, ovist_protocol::TransferId id);

}  // namespace ovist_recorder::orchestrator::transfers
