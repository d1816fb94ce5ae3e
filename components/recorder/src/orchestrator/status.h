// Status and event publication: every change of recorder state ends with publish_status, which
// sends a `status` event only when the status differs in any member from the last one sent;
// capture events use publish_status_if_due (at most once a second). Orchestrator task only.
#pragma once

#include <vector>

#include "protocol/status/daemon_event.h"
#include "protocol/status/recorder_status.h"
#include "orchestrator/state.h"

namespace ovist_recorder::orchestrator {

using StatusClock = std::chrono::steady_clock;

// The status of the state as it is now; changes nothing.
ovist_protocol::status::RecorderStatus build_status(const Orchestrator& state);

// Only a send moves `last_status` and `last_status_at`.
void publish_status(Orchestrator& state, StatusClock::time_point now = StatusClock::now());
// publish_status once a whole second has passed since the last status event.
void publish_status_if_due(Orchestrator& state, StatusClock::time_point now = StatusClock::now());
// Sends any other event on the bus; dropped when nobody listens.
void publish_event(OrchestratorServices& services, ovist_protocol::status::DaemonEvent event);

// Clips or sessions that left the library, or went to the trash, told to the clients: every path
// that takes them away (the user, a purge, retention, making room, the account feed, a found
// session letting go) calls these once its library write is committed, so an open window drops
// them as it would on the user's own deletion. An empty list sends nothing.
void publish_clips_deleted(OrchestratorServices& services, std::vector<ovist_protocol::ClipId> ids);
void publish_sessions_deleted(OrchestratorServices& services, std::vector<ovist_protocol::SessionId> ids);

}  // namespace ovist_recorder::orchestrator
