// Recording start: the one routine that turns a request to record into a running capture (the
// checks, the source and limits, the session folder and its index, the backend start, the
// session row, the forwarding task), and the reload that announces a session with its live
// state. Callers: automatic recording, resumeBuffer, startSession, the maintenance disk guard.
// Orchestrator task only; callers make sure no capture runs.
#pragma once

#include <expected>

#include "protocol/api/command_error.h"
#include "protocol/id.h"
#include "protocol/library/session.h"
#include "runtime/task.h"
#include "orchestrator/state.h"

namespace ovist_recorder::orchestrator::capture {

using CaptureResult = std::expected<void, ovist_protocol::api::CommandError>;

// "Buffer" or "Full", as logs show the kind.
std::string_view kind_text(ovist_protocol::library::SessionKind kind);

// Nothing, or the refusal: conflict (storage box, gameWindow without a game), unavailable after
// blocking (disk full, no encoder, backend start), internal (folder, library).
ovist_runtime::Task<CaptureResult> start_recording(Orchestrator& state, ovist_protocol::library::SessionKind kind);

// Reads the session back, gives it its live state while it is captured and publishes
// `sessionUpdated`; an unknown or trashed session publishes nothing. Failures are logged.
ovist_runtime::Task<void> load_session(OrchestratorServices& services, CaptureState& capture_state,
                                       ovist_protocol::SessionId session_id);

}  // namespace ovist_recorder::orchestrator::capture
