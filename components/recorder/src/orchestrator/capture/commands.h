// The answers of the recording commands: startSession, stopSession, pauseBuffer, resumeBuffer.
// Awaited by command dispatch on the orchestrator task.
#pragma once

#include "recorder/inbox/message.h"
#include "runtime/task.h"
#include "orchestrator/state.h"

namespace ovist_recorder::orchestrator::capture::session_commands {

using Answer = ovist_runtime::Task<DispatchReply>;

Answer start_session(Orchestrator& state);
Answer stop_session(Orchestrator& state);
Answer pause_buffer(Orchestrator& state);
Answer resume_buffer(Orchestrator& state);
Answer bookmark(OrchestratorServices& services, CaptureState& capture_state);

}  // namespace ovist_recorder::orchestrator::capture::session_commands
