// The upload task: one unit of work of the worker, carried out to its outcome. A session is
// announced to the ingest service (taking over what the cloud says it holds) or ended there; its
// segments, its derivatives and clips go to their own routines. The task's log target is the
// worker's.
#pragma once

#include "recorder/cloud/upload/context.h"
#include "recorder/cloud/upload/work.h"
#include "runtime/task.h"

namespace ovist_recorder::cloud::upload::worker {

ovist_runtime::Task<UploadOutcome> ingest_session(UploadWork work, UploadContext context);

}  // namespace ovist_recorder::cloud::upload::worker
