// Command dispatch: answers every client command that the message handler does not hand to a
// task of its own. Runs on the orchestrator task, awaited by the message handler, so commands
// are answered one at a time.
#pragma once

#include "protocol/api/command.h"
#include "recorder/orchestrator/message.h"
#include "recorder/orchestrator/state.h"
#include "runtime/task.h"

namespace ovist_recorder::orchestrator::commands {

ovist_runtime::Task<DispatchReply> dispatch(Orchestrator& state, ovist_protocol::api::Command command);

// Unavailable "`{type}` is not available in this build yet".
ovist_protocol::api::CommandError not_built_yet(const ovist_protocol::api::Command& command);

}  // namespace ovist_recorder::orchestrator::commands
