// The commands that change the settings, the role and the storage box's receiving, and the
// diagnostics report. Orchestrator task only.
#pragma once

#include "protocol/api/command.h"
#include "runtime/task.h"
#include "orchestrator/answers/dispatch.h"

namespace ovist_recorder::orchestrator::answers {

namespace cmd = ovist_protocol::api::commands;
using Answer = ovist_runtime::Task<DispatchReply>;

Answer answer(Orchestrator& o, cmd::UpdateSettings c);
Answer answer(Orchestrator& o, cmd::UpdatePcSettings c);
Answer answer(Orchestrator& o, cmd::UpdateAccountSettings c);
Answer answer(Orchestrator& o, cmd::SetRole c);
Answer answer(Orchestrator& o, cmd::PauseReceiving c);
Answer answer(Orchestrator& o, cmd::ResumeReceiving c);
Answer answer(Orchestrator& o, cmd::GetDiagnostics c);
// Hands the preview to the sound-cue player after its volume check.
Answer answer(OrchestratorServices& services, cmd::PreviewSound c);
// The upload worker's user pause: set or cleared, the worker woken only on a change.
Answer answer(OrchestratorServices& services, cmd::PauseUploads c);
Answer answer(OrchestratorServices& services, cmd::ResumeUploads c);

}  // namespace ovist_recorder::orchestrator::answers
