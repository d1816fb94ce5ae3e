// The answers of the trash commands: deleteClips, restoreClips, deleteSessions and
// restoreSessions. Orchestrator task only; reached from command dispatch.
#pragma once

#include "protocol/api/command.h"
#include "runtime/task.h"
#include "orchestrator/answers/dispatch.h"

namespace ovist_recorder::orchestrator::answers {

namespace cmd = ovist_protocol::api::commands;

ovist_runtime::Task<DispatchReply> answer(OrchestratorServices& services, cmd::DeleteClips c);
ovist_runtime::Task<DispatchReply> answer(OrchestratorServices& services, cmd::RestoreClips c);
ovist_runtime::Task<DispatchReply> answer(OrchestratorServices& services, cmd::DeleteSessions c);
ovist_runtime::Task<DispatchReply> answer(OrchestratorServices& services, cmd::RestoreSessions c);

}  // namespace ovist_recorder::orchestrator::answers
