// The peerTransfer command: one leg of a transfer between two PCs that the cloud runs through
// its relay. `send` and `receive` are checked, written and announced here and handed to the
// leg scheduler; `confirm` records the other PC's copy and finishes the transfer here, removing
// this PC's copy for a move. Orchestrator task only; library work on the blocking pool.
#pragma once

#include <expected>

#include "protocol/api/command_error.h"
#include "protocol/library/peer_leg.h"
#include "protocol/library/transfer.h"
#include "runtime/task.h"

namespace ovist_recorder::orchestrator {
struct Orchestrator;
}  // namespace ovist_recorder::orchestrator

namespace ovist_recorder::orchestrator::peer {

// The transfer record of the leg as stored on this PC, or the refusal. A repeated leg whose
// step has run, or whose leg waits or runs, answers the stored record unchanged.
ovist_runtime::Task<std::expected<ovist_protocol::library::Transfer, ovist_protocol::api::CommandError>>
handle_peer_transfer(Orchestrator& o, ovist_protocol::library::PeerLeg leg);

}  // namespace ovist_recorder::orchestrator::peer
