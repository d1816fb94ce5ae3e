// When a peer leg starts: a storage box that has paused receiving fetches nothing, and a leg of
// background priority does not start while a game is being recorded; such legs are parked in
// `waiting_peer_legs` and started later by `resume_waiting`. Also the two lookups the peer
// transfer command needs. Orchestrator task only; logs under ovist_recorder::orchestrator::peer.
#pragma once

#include <expected>

#include "protocol/api/command_error.h"
#include "protocol/id.h"
#include "protocol/library/transfer.h"
#include "recorder/cloud/client/cloud_client.h"
#include "orchestrator/peer/leg_job.h"

namespace ovist_recorder::orchestrator {
struct Orchestrator;
struct OrchestratorServices;
struct TransferState;
}  // namespace ovist_recorder::orchestrator

namespace ovist_recorder::orchestrator::peer {

// The client of the current cloud link, or unavailable "this PC is not linked to Halvane Cloud".
std::expected<cloud::client::CloudClient, ovist_protocol::api::CommandError> cloud_client(
    const OrchestratorServices& services);

// Whether a running transfer or a parked leg is one of this clip's.
bool has_transfer(const TransferState& transfer_state, const ovist_protocol::ClipId& clip);

// Starts the leg now, or parks it: a fetch while receiving is paused ("transfer waits until the
// storage box receives again"), a background leg while a game is recorded ("transfer waits
// until the game stops recording"), both logged INFO {transfer_id}.
void start_or_wait(Orchestrator& o, ovist_protocol::library::Transfer transfer, PeerLegJob job,
                   ovist_protocol::library::TransferPriority priority);

// Starts every parked leg that may start now, in the order they were parked; none while a game
// is being recorded. Fetches stay parked while receiving is paused.
void resume_waiting(Orchestrator& o);

// Spawns the leg task and enters it into `running_transfers` (an entry under the same id is
// replaced; its task is left to run).
void start_leg(OrchestratorServices& services, TransferState& transfer_state,
               ovist_protocol::library::Transfer transfer, PeerLegJob job);

}  // namespace ovist_recorder::orchestrator::peer
