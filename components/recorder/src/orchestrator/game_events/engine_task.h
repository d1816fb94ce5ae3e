// The bridge between one session's event engine and the orchestrator: it forwards every engine
// output as `EngineOutput`, in order, starts the rank lookup after each finished match, and on
// the stop signal (or the engine's end) stops the engine, forwards what it still produced, waits
// for its lookups and sends `EngineEnded` last.
#pragma once

#include <variant>

#include "events/engine/engine.h"
#include "protocol/id.h"
#include "recorder/inbox/message.h"
#include "runtime/mpsc.h"
#include "runtime/oneshot.h"
#include "runtime/task.h"
#include "orchestrator/game_events/rank_lookup.h"

namespace ovist_recorder::orchestrator::game_events {

// Fires when its sender sends or is dropped.
using EngineStopSignal = ovist_runtime::oneshot::Receiver<std::monostate>;

ovist_runtime::Task<void> engine_task(ovist_protocol::SessionId session_id, ovist_events::engine::EngineHandle engine,
                                      EngineStopSignal stop, EnrichmentContext enrichment,
                                      ovist_runtime::mpsc::Sender<OrchestratorMessage> inbox);

}  // namespace ovist_recorder::orchestrator::game_events
