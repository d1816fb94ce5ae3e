// What the orchestrator's commands read and write of the cloud link state: whether this PC is
// linked, the link as clients see it, the upload worker's status, and the role it reports. An
// absent link state reads as unlinked with no uploads. Orchestrator task only.
#pragma once

#include "protocol/settings/device_role.h"
#include "protocol/status/cloud_link.h"
#include "protocol/status/upload_status.h"

namespace ovist_recorder::orchestrator {
struct Orchestrator;
}  // namespace ovist_recorder::orchestrator

namespace ovist_recorder::orchestrator::cloud_view {

bool linked(const Orchestrator& o);
ovist_protocol::status::CloudLink link_status(const Orchestrator& o);
ovist_protocol::status::UploadStatus upload_status(const Orchestrator& o);
// Writes this PC's role into the link state and wakes the link to report it.
void note_role(Orchestrator& o, ovist_protocol::settings::DeviceRole role);

}  // namespace ovist_recorder::orchestrator::cloud_view
