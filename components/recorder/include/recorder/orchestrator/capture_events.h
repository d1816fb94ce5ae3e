// What the orchestrator stores from a capture's reports: its statistics, each sealed segment in
// the library, and, when the capture's stream ends, the end of its session. Orchestrator task only.
#pragma once

#include "recorder/orchestrator/message.h"
#include "recorder/orchestrator/state.h"
#include "runtime/task.h"

namespace ovist_recorder::orchestrator {

ovist_runtime::Task<void> on_capture_event(Orchestrator& state, messages::CaptureEvent report);
ovist_runtime::Task<void> on_capture_ended(Orchestrator& state, messages::CaptureEnded ended);

}  // namespace ovist_recorder::orchestrator
