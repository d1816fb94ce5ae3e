// Status and event publication.
#include "recorder/orchestrator/status.h"

namespace ovist_recorder::orchestrator {

void publish_status(Orchestrator& state) { (void)state; }

void publish_status_if_due(Orchestrator& state) { (void)state; }

void publish_event(Orchestrator& state, ovist_protocol::status::DaemonEvent event) {
  (void)state.events.publish(std::move(event));
}

}  // namespace ovist_recorder::orchestrator
