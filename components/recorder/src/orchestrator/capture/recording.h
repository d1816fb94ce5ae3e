// Recording start: the one routine that turns a request to record into a running capture (the
// checks, the source and limits, the session folder and its index, the backend start, the
// session row, the forwarding task), and the reload that announces a session with its live
// state. The backend's start runs beside the orchestrator's task, which answers meanwhile: the
// screen cast portal may ask the user for a minute. Callers: automatic recording, resumeBuffer,
// startSession, the maintenance disk guard. Orchestrator task only; callers make sure no capture
// runs.
#pragma once

#include <expected>

#include "protocol/api/command_error.h"
#include "protocol/id.h"
#include "protocol/library/session.h"
#include "recorder/inbox/message.h"
#include "runtime/task.h"
#include "orchestrator/state.h"

namespace ovist_recorder::orchestrator::capture {

using CaptureResult = std::expected<void, ovist_protocol::api::CommandError>;

// "Buffer" or "Full", as logs show the kind.
std::string_view kind_text(ovist_protocol::library::SessionKind kind);

// Nothing, with the slot starting, or the refusal: conflict (storage box, gameWindow without a
// game), unavailable after blocking (disk full, no encoder), internal (folder). The backend's
// start then ends in `on_capture_started`; `automatic` marks the capture as automatic recording's.
ovist_runtime::Task<CaptureResult> start_recording(Orchestrator& state, ovist_protocol::library::SessionKind kind,
                                                   bool automatic = false);

// The slot's start under way, or null.
PendingStart* starting(CaptureState& capture_state);
const PendingStart* starting(const CaptureState& capture_state);

// The backend's start of the slot's capture ended: the capture runs (a buffer that no longer
// fits the game in front is handed over at once), or the recorder is blocked with the backend's
// reason (unavailable), or the library refused the session (internal); whoever waits is
// answered with that. The outcome of a start given up meanwhile is stopped and its folder
// removed.
ovist_runtime::Task<void> on_capture_started(Orchestrator& state, messages::CaptureStarted report);

// Reads the session back, gives it its live state while it is captured and publishes
// `sessionUpdated`; an unknown or trashed session publishes nothing. Failures are logged.
ovist_runtime::Task<void> load_session(OrchestratorServices& services, CaptureState& capture_state,
                                       ovist_protocol::SessionId session_id);

}  // namespace ovist_recorder::orchestrator::capture
