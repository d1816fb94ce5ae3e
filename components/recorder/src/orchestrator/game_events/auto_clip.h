// Automatic clips: an engine's auto-clip request becomes a clip when the user switched its rule
// on for the session's game, trimmed to what the session still holds. Orchestrator task.
#pragma once

#include "events/engine/output.h"
#include "protocol/id.h"
#include "runtime/task.h"

namespace ovist_recorder::orchestrator {
struct Orchestrator;
}  // namespace ovist_recorder::orchestrator

namespace ovist_recorder::orchestrator::game_events {

ovist_runtime::Task<void> on_auto_clip(Orchestrator& state, ovist_protocol::SessionId session_id,
                                       ovist_events::engine::output::AutoClip request);

}  // namespace ovist_recorder::orchestrator::game_events
