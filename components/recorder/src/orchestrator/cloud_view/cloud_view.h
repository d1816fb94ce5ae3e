// What the orchestrator's commands read and write of the cloud side's shared state: whether
// this PC is linked, the link as clients see it, the upload worker's status, and the role the
// link reports. Without the cloud side's handle the PC reads as unlinked. Orchestrator task only.
#pragma once

#include <cstdint>

#include "protocol/settings/device_role.h"
#include "protocol/status/cloud_link.h"
#include "protocol/status/upload_status.h"

namespace ovist_recorder::orchestrator {
struct OrchestratorServices;
struct OrchestratorServices;
}  // namespace ovist_recorder::orchestrator

namespace ovist_recorder::orchestrator::cloud_view {

bool linked(const OrchestratorServices& services);
// `pending_changes`: the change rows waiting to be pushed.
ovist_protocol::status::CloudLink link_status(const OrchestratorServices& services, std::uint32_t pending_changes);
ovist_protocol::status::UploadStatus upload_status(const OrchestratorServices& services);
void note_role(OrchestratorServices& services, ovist_protocol::settings::DeviceRole role);
// Asks the cloud side to report the role now.
void wake_role_report(OrchestratorServices& services);

}  // namespace ovist_recorder::orchestrator::cloud_view
