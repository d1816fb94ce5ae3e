// The bookmark: the current moment of the recording stored and published as a game event.
// Orchestrator task only.
#pragma once

#include <expected>

#include "protocol/api/command_error.h"
#include "protocol/games/game_event.h"
#include "runtime/task.h"

namespace ovist_recorder::orchestrator {
struct OrchestratorServices;
struct CaptureState;
}  // namespace ovist_recorder::orchestrator

namespace ovist_recorder::orchestrator::capture {

// The bookmark event of the running capture at its live edge: the capture's game, else
// "desktop"; kind bookmark, source user, confidence 1.0. None without a running capture.
std::optional<ovist_protocol::games::GameEvent> bookmark_event(const CaptureState& capture_state);

// conflict "nothing is recording" unless a capture runs; otherwise stores and publishes the
// bookmark event.
ovist_runtime::Task<std::expected<void, ovist_protocol::api::CommandError>> bookmark(OrchestratorServices& services,
                                                                                   CaptureState& capture_state);

}  // namespace ovist_recorder::orchestrator::capture
