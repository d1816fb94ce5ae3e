// The answers of the commands that only read: from the orchestrator's state or the library.
// Nothing here changes state or publishes. Orchestrator task only.
#pragma once

#include "protocol/api/command.h"
#include "recorder/orchestrator/commands.h"
#include "runtime/task.h"

namespace ovist_recorder::orchestrator::commands {

namespace cmd = ovist_protocol::api::commands;
using Answer = ovist_runtime::Task<DispatchReply>;

Answer answer(Orchestrator& o, cmd::GetStatus c);
Answer answer(Orchestrator& o, cmd::GetSettings c);
Answer answer(Orchestrator& o, cmd::GetPcSettings c);
Answer answer(Orchestrator& o, cmd::GetAccountSettings c);
Answer answer(Orchestrator& o, cmd::ListVolumes c);
Answer answer(Orchestrator& o, cmd::ListSessions c);
Answer answer(Orchestrator& o, cmd::GetSession c);
Answer answer(Orchestrator& o, cmd::ListSegments c);
Answer answer(Orchestrator& o, cmd::ListEvents c);
Answer answer(Orchestrator& o, cmd::ListClips c);
Answer answer(Orchestrator& o, cmd::SearchLibrary c);
Answer answer(Orchestrator& o, cmd::ListJobs c);
Answer answer(Orchestrator& o, cmd::ListTransfers c);
Answer answer(Orchestrator& o, cmd::GetCaptureDevices c);
Answer answer(Orchestrator& o, cmd::ListMonitors c);

}  // namespace ovist_recorder::orchestrator::commands
