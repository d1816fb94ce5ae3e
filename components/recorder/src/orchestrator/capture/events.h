// What the orchestrator does with a capture's reports: the forwarding task that moves them into
// the request channel, the handling of each report (sealed segments, statistics, problems, a
// lost source, a failure), and the end of a capture's session. Orchestrator task only, but for
// the forwarding task.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <optional>

#include "protocol/id.h"
#include "recorder/inbox/message.h"
#include "recorder/media/backend.h"
#include "runtime/mpsc.h"
#include "runtime/task.h"
#include "orchestrator/state.h"

namespace ovist_recorder::orchestrator::capture {

// Moves each event of `events` into `orchestrator` in order, then sends CaptureEnded once the
// channel has closed; ends early when the orchestrator is gone. Spawned detached per capture.
ovist_runtime::Task<void> forward_capture_events(ovist_runtime::mpsc::Receiver<media::CaptureEvent> events,
                                                 ovist_runtime::mpsc::Sender<OrchestratorMessage> orchestrator,
                                                 ovist_protocol::SessionId session_id);

// Never fails; every failure is logged.
ovist_runtime::Task<void> on_capture_event(Orchestrator& state, messages::CaptureEvent report);
// Ends the capture's session: an end while the capture is still current blocks with captureLost;
// mute ranges, statistics and the session's end are stored; a full session gets its poster.
ovist_runtime::Task<void> on_capture_ended(Orchestrator& state, messages::CaptureEnded ended);

}  // namespace ovist_recorder::orchestrator::capture
