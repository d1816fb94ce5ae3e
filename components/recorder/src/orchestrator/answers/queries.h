// The answers of the commands that only read: from the orchestrator's state or the library.
// Nothing here changes state or publishes. Orchestrator task only.
#pragma once

#include "protocol/api/command.h"
#include "runtime/task.h"
#include "orchestrator/answers/dispatch.h"

namespace ovist_recorder::orchestrator::answers {

namespace cmd = ovist_protocol::api::commands;
using Answer = ovist_runtime::Task<DispatchReply>;

Answer answer(Orchestrator& o, cmd::GetStatus c);
Answer answer(SettingsState& settings_state, cmd::GetSettings c);
Answer answer(SettingsState& settings_state, cmd::GetPcSettings c);
Answer answer(SettingsState& settings_state, cmd::GetAccountSettings c);
Answer answer(VolumeState& volume_state, cmd::ListVolumes c);
Answer answer(Orchestrator& o, cmd::ListSessions c);
Answer answer(Orchestrator& o, cmd::GetSession c);
Answer answer(OrchestratorServices& services, cmd::ListSegments c);
Answer answer(OrchestratorServices& services, cmd::ListEvents c);
Answer answer(OrchestratorServices& services, cmd::ListClips c);
Answer answer(OrchestratorServices& services, cmd::SearchLibrary c);
Answer answer(OrchestratorServices& services, cmd::ListJobs c);
Answer answer(OrchestratorServices& services, cmd::ListTransfers c);

}  // namespace ovist_recorder::orchestrator::answers
