// Placement of tasks on the runtime's shards: each worker thread runs an io_context of its own,
// and a task stays on the shard it was spawned on. Long-lived work (a connection, the
// orchestrator, the cloud task) is spread by asking for the next shard in turn.
#pragma once

#include "runtime/waiter.h"

namespace ovist_runtime {

// The io_context executor of the next shard, in turn, of the runtime that runs `ex`; any thread.
// An executor of an io_context that no Runtime made (a test's own) gives that io_context.
Executor next_shard(const Executor& ex);

}  // namespace ovist_runtime
