// This PC's role as the orchestrator holds it: the receiving state of a storage box, changed by
// setRole and the receiving commands, always stored before it changes in memory. Orchestrator
// task only.
#pragma once

#include <expected>

#include "protocol/api/command_error.h"
#include "protocol/settings/device_role.h"
#include "protocol/status/recorder_state.h"
#include "runtime/task.h"

namespace ovist_recorder::orchestrator {
struct Orchestrator;
}  // namespace ovist_recorder::orchestrator

namespace ovist_recorder::orchestrator::box_role {

using Outcome = std::expected<void, ovist_protocol::api::CommandError>;

// pauseReceiving (paused) and resumeReceiving (open). A recorder refuses with conflict "only a
// storage box pauses receiving"; the state already held answers at once without a write.
ovist_runtime::Task<Outcome> set_receiving(Orchestrator& o, ovist_protocol::status::BufferState wanted);

// setRole. Becoming a storage box while a full session records is refused; the stored keys and
// the held role change together or not at all; a storage box stops any running capture.
ovist_runtime::Task<Outcome> set_role(Orchestrator& o, ovist_protocol::settings::DeviceRole role);

}  // namespace ovist_recorder::orchestrator::box_role
