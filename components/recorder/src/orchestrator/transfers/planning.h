// Turning a request to copy or move one clip's footage into a transfer this PC runs: the
// request is checked against the library and the orchestrator's state, the transfer row and a
// `copying` placement at the target are written, `clipUpdated` and `transferUpdated` go out,
// and the transfer task starts. Serves copyPlacement, movePlacement and making room.
// Orchestrator task only; library work on the blocking pool.
#pragma once

#include <expected>
#include <optional>

#include "protocol/api/command_error.h"
#include "protocol/id.h"
#include "protocol/library/placement.h"
#include "protocol/library/transfer.h"
#include "runtime/task.h"
#include "orchestrator/transfers/bookkeeping.h"

namespace ovist_recorder::orchestrator {
struct Orchestrator;
struct OrchestratorServices;
struct TransferState;
}  // namespace ovist_recorder::orchestrator

namespace ovist_recorder::orchestrator::transfers {

struct StartRequest {
  ovist_protocol::ClipId clip_id;
  ovist_protocol::library::PlacementLocation from;
  ovist_protocol::library::PlacementLocation to;
  // The caller's id; a new one when none. A stored transfer of the same clip and places is
  // answered as it stands.
  std::optional<ovist_protocol::TransferId> transfer_id;
  ovist_protocol::library::TransferKind kind = ovist_protocol::library::TransferKind::copy;
};

// The new transfer (`queued`), or the stored one the id names, or the refusal; a refusal before
// the transfer row is written leaves no trace. Moves between this PC's volumes, and copies and
// moves between this PC and the cloud, run here; transfers between two PCs are refused (the
// cloud runs them and sends each PC its leg).
ovist_runtime::Task<std::expected<ovist_protocol::library::Transfer, ovist_protocol::api::CommandError>> start(
    Orchestrator& o, StartRequest request);

// What the transfer bookkeeping works with, from the state.
TransferContext context(OrchestratorServices& services, TransferState& transfer_state);

}  // namespace ovist_recorder::orchestrator::transfers
