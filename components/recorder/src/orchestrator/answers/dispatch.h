// The orchestrator's answers: `dispatch` answers the client commands whose row in the command
// routes names the orchestrator, each through the answer `orchestrator/answers/dispatch.cc` names
// for it. Runs on the orchestrator task, awaited by the message handler, so commands are answered
// one at a time.
#pragma once

#include "protocol/api/command.h"
#include "recorder/inbox/message.h"
#include "runtime/task.h"
#include "orchestrator/state.h"

namespace ovist_recorder::orchestrator::answers {

ovist_runtime::Task<DispatchReply> dispatch(Orchestrator& state, ovist_protocol::api::Command command);

// Answers a client's request through `reply`: at once, or, where the command left a capture
// starting (startSession, resumeBuffer), once that capture runs or fails to.
ovist_runtime::Task<void> answer_request(Orchestrator& state, ovist_protocol::api::Command command, ReplySlot reply);

}  // namespace ovist_recorder::orchestrator::answers
