// The send leg of a peer transfer: this PC's copy of the clip goes up to the transfer's relay,
// planned, sent part by part through the shared upload pacer and completed, in up to three
// attempts. Any task; file work on the blocking pool.
#pragma once

#include "protocol/library/transfer.h"
#include "recorder/inbox/transfer_outcome.h"
#include "runtime/blocking.h"
#include "runtime/task.h"
#include "orchestrator/peer/leg_job.h"
#include "orchestrator/peer/relay.h"

namespace ovist_recorder::orchestrator::peer {

// `sent` with the relay's hold time, or `failed`: "{path}: {error}" when the file cannot be
// looked at, the hashing error's text, else "sending the file to the relay failed: {}".
ovist_runtime::Task<transfers::TransferOutcome> send_leg(ovist_runtime::BlockingPool& pool,
                                                         ovist_protocol::library::Transfer transfer, jobs::Send job,
                                                         LegProgress progress);

}  // namespace ovist_recorder::orchestrator::peer
