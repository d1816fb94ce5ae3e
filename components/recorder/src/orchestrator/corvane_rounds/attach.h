// What the orchestrator does with the rounds a lookup found: attaches them to the session's
// match as server statistics, labels the session's clips with their rounds and feeds the game's
// vision kill calibration. Orchestrator task.
#pragma once

#include "recorder/inbox/message.h"
#include "runtime/task.h"

namespace ovist_recorder::orchestrator {
struct OrchestratorServices;
struct CaptureState;
struct GamesState;
}  // namespace ovist_recorder::orchestrator

namespace ovist_recorder::orchestrator::corvane_rounds {

// A match that already has server statistics, or is gone, is left alone without a log line.
ovist_runtime::Task<void> attach_rounds(OrchestratorServices& services, CaptureState& capture_state,
                                        GamesState& games_state, messages::RoundsFound found);

}  // namespace ovist_recorder::orchestrator::corvane_rounds
