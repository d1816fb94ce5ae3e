// Moving an ended session's folder and its derivative folder to another volume of this PC while
// the recorder runs: the copy is built under "{id}.part" names next to its final place, verified
// and moved into place by the move task; the library switches to it (a synced commit) only when
// the orchestrator takes the task's result and nothing uses the session then; the old folders go
// last, off the orchestrator's task. The move is stored in the library before its copy begins and
// forgotten when it has ended, for the start-up settlement of a move that a restart or a power
// cut stopped (`settle_interrupted_moves`, recovery.h). Started by making room. `start_move`,
// `blocker`, `remove_unused_copy` and `on_session_moved` run on the orchestrator task;
// `move_session` is a task of its own whose file work runs on the blocking pool. Logs under
// ovist_recorder::orchestrator::session_moves.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "protocol/id.h"
#include "recorder/inbox/message.h"
#include "runtime/blocking.h"
#include "runtime/files/file_ops.h"
#include "runtime/mpsc.h"
#include "runtime/task.h"
#include "orchestrator/state.h"

namespace ovist_recorder::orchestrator::session_moves {

// Why the session cannot switch folders now, the first that holds: "its capture is running",
// "its capture is draining", "its media is open", "its derivatives are being made", "clips are
// still being cut from it" (also when the library cannot tell). None when it may.
ovist_runtime::Task<std::optional<std::string>> blocker(OrchestratorServices& services, CaptureState& capture_state,
                                                        DerivativeState& derivative_state,
                                                        ovist_protocol::SessionId session);

// Removes a copy that will not be used off the orchestrator's task, the session folder first;
// each failure is logged WARN "cannot remove an unused session copy" {err} and the other still
// goes. Once both are gone the session's stored move is forgotten; after a failure it stays for
// the next start to settle.
void remove_unused_copy(Orchestrator& state, const ovist_protocol::SessionId& session, messages::MovedSessionPaths copy);

// Starts moving the session to `volume` unless it moves already or already lies there. Refused
// with "the session is in use: {reason}", "the session no longer exists", "volume {} is not
// connected" or the library's text; a refusal starts nothing.
ovist_runtime::Task<std::expected<void, std::string>> start_move(Orchestrator& state, ovist_protocol::SessionId session,
                                                                 ovist_protocol::VolumeId volume);

// What the move task owns.
struct MoveInput {
  std::filesystem::path source_dir;
  std::filesystem::path target_dir;
  std::filesystem::path target_derivatives;
  std::optional<std::filesystem::path> source_derivatives;
  ovist_runtime::mpsc::Sender<OrchestratorMessage> inbox;
  ovist_protocol::SessionId session;
  ovist_protocol::VolumeId volume;
  ovist_runtime::BlockingPool* pool = nullptr;
  std::shared_ptr<ovist_runtime::files::FileOps> files;
};

// The move task: copies and verifies both folders through their ".part" names, moves them into
// place and sends `SessionMoved`. On failure every folder it made is removed again; the source is
// never touched.
ovist_runtime::Task<void> move_session(MoveInput input);

// A move task's result: the library switches to the copy (one transaction), the old folders go,
// "session moved" is logged and `sessionUpdated` published; a result nobody waits for, a failure,
// a session now in use or gone leaves the session where it was, its copy removed.
ovist_runtime::Task<void> on_session_moved(Orchestrator& state, messages::SessionMoved moved);

}  // namespace ovist_recorder::orchestrator::session_moves
