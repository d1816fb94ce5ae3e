// When the recorder captures unasked, and the commands and hotkeys that start, pause, resume and
// stop recording: automatic recording for the running game or between games, resumeBuffer,
// pauseBuffer, startSession, stopSession, the reaction to presence, and game events of the
// running session. Orchestrator task only.
#pragma once

#include "protocol/games/game_event.h"
#include "runtime/task.h"
#include "orchestrator/capture/recording.h"
#include "orchestrator/state.h"

namespace ovist_recorder::orchestrator::capture {

// Decides afresh while the slot is idle: a buffer or full session for the running game, a
// buffer between games, or a pause for away and never-capture programs. Failures are logged
// WARN "automatic recording failed to start".
ovist_runtime::Task<void> auto_start(Orchestrator& state);

// A game started: a capture lost for any reason but the user's refusal no longer blocks
// recording, so that automatic recording starts again (with the screen cast grant kept).
void lift_capture_loss(CaptureState& capture_state);

// resumeBuffer: starts a buffer unless one or a full session runs or the disk is full.
ovist_runtime::Task<CaptureResult> resume_buffer(Orchestrator& state);
// stopSession: stops the full session, then lets automatic recording decide.
ovist_runtime::Task<CaptureResult> stop_session(Orchestrator& state);
// pauseBuffer: stops a buffer and pauses for the user. Does not wait.
CaptureResult pause_buffer(Orchestrator& state);
// startSession: keeps the running automatic buffer as a full session, else starts one.
ovist_runtime::Task<CaptureResult> keep_buffer_as_session(Orchestrator& state);

// After the main loop stored a new foreground state: lifts away, never-capture and captureLost,
// hands a buffer between games over, else decides afresh.
ovist_runtime::Task<void> on_presence_change(Orchestrator& state);

// Stores a game event of the running session and publishes `gameEvent`.
ovist_runtime::Task<CaptureResult> record_marker_event(OrchestratorServices& services,
                                                       ovist_protocol::games::GameEvent event);

}  // namespace ovist_recorder::orchestrator::capture
