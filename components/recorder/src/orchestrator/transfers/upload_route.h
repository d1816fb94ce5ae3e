// The transfer task's way into the cloud: a clip's file on this PC goes to the cloud's clip
// ingest, followed by the clip's derivative files. Awaited by the transfer task; hashing, the
// part digests and the derivative listing run on the blocking pool.
#pragma once

#include "recorder/inbox/transfer_outcome.h"
#include "runtime/task.h"
#include "orchestrator/transfers/transfer_task.h"

namespace ovist_recorder::orchestrator::transfers {

// `uploaded` {the file's checksum, the transfer's bytes}, or `failed` with the first step's
// text: "the clip has no file on this PC", the system's text when hashing fails, "this PC is
// not linked to Halvane Cloud", the change push's text, or the `CloudError` of the plan, the
// bytes, a derivative set that stops the clip, or the completion. The known checksum of the
// source copy is used as it stands; only a clip without one is hashed.
ovist_runtime::Task<TransferOutcome> upload_to_cloud(const TaskInput& in);

}  // namespace ovist_recorder::orchestrator::transfers
