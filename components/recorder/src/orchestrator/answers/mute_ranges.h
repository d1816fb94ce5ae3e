// The answers of the mute-range commands: listMuteRanges (with the mute open on a running
// capture), addMuteRange, updateMuteRange and removeMuteRange. Orchestrator task only; reached
// from command dispatch.
#pragma once

#include "protocol/api/command.h"
#include "runtime/task.h"
#include "orchestrator/answers/dispatch.h"

namespace ovist_recorder::orchestrator::answers {

namespace cmd = ovist_protocol::api::commands;

ovist_runtime::Task<DispatchReply> answer(Orchestrator& o, cmd::ListMuteRanges c);
ovist_runtime::Task<DispatchReply> answer(OrchestratorServices& services, cmd::AddMuteRange c);
ovist_runtime::Task<DispatchReply> answer(OrchestratorServices& services, cmd::UpdateMuteRange c);
ovist_runtime::Task<DispatchReply> answer(OrchestratorServices& services, cmd::RemoveMuteRange c);

}  // namespace ovist_recorder::orchestrator::answers
