// The transfer task's way down from the cloud: the cloud's copy of a clip's video is fetched
// into the target volume's `clips` folder as "{clip}-{transfer}.part", checked, synced and
// renamed to "{clip}-{transfer}.mp4". Awaited by the transfer task; the file work goes through
// the task's file seam, on the blocking pool and on the HTTP client's storage threads.
#pragma once

#include "recorder/orchestrator/transfers/outcome.h"
#include "recorder/orchestrator/transfers/task.h"
#include "runtime/task.h"

namespace ovist_recorder::orchestrator::transfers {

// `downloaded` {the final file, the bytes written, their SHA-256}, or `failed`: "this PC is not
// linked to Halvane Cloud", the system's text when the folder cannot be made or the rename
// fails, the `CloudError` of the request, the body or the part file ("i/o on {part}: {}",
// "downloaded media does not match its checksum"), or "the downloaded file does not match the
// cloud copy's checksum". A failure before the rename, and an abort, leave no part file.
ovist_runtime::Task<TransferOutcome> download_from_cloud(const TaskInput& in);

}  // namespace ovist_recorder::orchestrator::transfers
