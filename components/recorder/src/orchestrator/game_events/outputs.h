// What the orchestrator does with its engines' outputs and the looked-up ranks: events and
// match summaries stored with the session, ranks attached to their match, a failed source of
// the running capture shown in the status, auto-clip requests turned into clips. Orchestrator
// task; failures are logged under `ovist_recorder::orchestrator::events` and dropped.
#pragma once

#include "recorder/inbox/message.h"
#include "runtime/task.h"

namespace ovist_recorder::orchestrator {
struct Orchestrator;
struct OrchestratorServices;
struct CaptureState;
}  // namespace ovist_recorder::orchestrator

namespace ovist_recorder::orchestrator::game_events {

ovist_runtime::Task<void> on_engine_output(Orchestrator& state, messages::EngineOutput message);
ovist_runtime::Task<void> on_match_rank(OrchestratorServices& services, CaptureState& capture_state,
                                        messages::MatchRank message);

}  // namespace ovist_recorder::orchestrator::game_events
