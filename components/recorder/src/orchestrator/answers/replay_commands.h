// The answers of the clip commands that make a new clip: saveReplay, quickCut and cutRange.
// Orchestrator task only; reached from command dispatch.
#pragma once

#include "protocol/api/command.h"
#include "runtime/task.h"
#include "orchestrator/answers/dispatch.h"

namespace ovist_recorder::orchestrator::answers {

namespace cmd = ovist_protocol::api::commands;

ovist_runtime::Task<DispatchReply> answer(Orchestrator& o, cmd::SaveReplay c);
ovist_runtime::Task<DispatchReply> answer(Orchestrator& o, cmd::QuickCut c);
ovist_runtime::Task<DispatchReply> answer(Orchestrator& o, cmd::CutRange c);

}  // namespace ovist_recorder::orchestrator::answers
