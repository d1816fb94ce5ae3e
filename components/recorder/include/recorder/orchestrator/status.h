// Status and event publication: every change of recorder state ends with publish_status, which
// sends a `status` event only when the status changed; capture events use publish_status_if_due
// (at most about once a second). Orchestrator task only.
#pragma once

#include "protocol/status/daemon_event.h"
#include "recorder/orchestrator/state.h"

namespace ovist_recorder::orchestrator {

void publish_status(Orchestrator& state);
void publish_status_if_due(Orchestrator& state);
// Sends any other event on the bus; dropped when nobody listens.
void publish_event(Orchestrator& state, ovist_protocol::status::DaemonEvent event);

}  // namespace ovist_recorder::orchestrator
