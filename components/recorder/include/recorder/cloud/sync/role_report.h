// Telling the account what this PC is: its capabilities once a run, its role whenever it changed
// since the last report. The mark `cloud_role_dirty` keeps a change that could not be reported,
// across restarts too. Any task.
#pragma once

#include <expected>
#include <memory>

#include "protocol/api/command_error.h"
#include "recorder/cloud/handle.h"
#include "runtime/task.h"

namespace ovist_recorder::cloud {

// PATCH "/devices/me" with the `DeviceUpdate`, when there is something to tell and the PC is
// linked. unavailable with the cloud's error text when the cloud does not take it (the mark
// stays); internal when the mark cannot be read or deleted.
ovist_runtime::Task<std::expected<void, ovist_protocol::api::CommandError>> report_role(
    std::shared_ptr<CloudHandle> cloud);

}  // namespace ovist_recorder::cloud
