// The answers of the commands that cut a clip out of another or edit one: cutClip and
// updateClip. Orchestrator task only; reached from command dispatch.
#pragma once

#include "protocol/api/command.h"
#include "runtime/task.h"
#include "orchestrator/answers/dispatch.h"

namespace ovist_recorder::orchestrator::answers {

namespace cmd = ovist_protocol::api::commands;

ovist_runtime::Task<DispatchReply> answer(Orchestrator& o, cmd::CutClip c);
ovist_runtime::Task<DispatchReply> answer(Orchestrator& o, cmd::UpdateClip c);

}  // namespace ovist_recorder::orchestrator::answers
