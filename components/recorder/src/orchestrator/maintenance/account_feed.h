// The account's catalog feed on this PC: a page of other devices' changes applied to the library
// in one transaction, the clients told what changed, and the sessions the account removed
// deleted here unless one still has to stay (being moved, on a drive that is not there, still
// being cut from). Orchestrator task only; logs under ovist_recorder::orchestrator::maintenance.
#pragma once

#include "recorder/inbox/message.h"
#include "runtime/task.h"
#include "orchestrator/state.h"

namespace ovist_recorder::orchestrator::maintenance {

// Applies the page and answers its reply slot once: nothing, or the first library failure
// (changes applied before it stay applied, their events published).
ovist_runtime::Task<void> apply_feed(Orchestrator& state, messages::ApplyFeed page);

}  // namespace ovist_recorder::orchestrator::maintenance
