// The cloud link as clients see it (`CloudLink`), and its publication as `cloudLinkChanged`.
// Any task.
#pragma once

#include <memory>

#include "protocol/status/cloud_link.h"
#include "recorder/cloud/handle.h"
#include "runtime/task.h"

namespace ovist_recorder::cloud {

// `unlinked`, or `linked` with the url, this PC's device id, the connected flag, the change
// rows waiting for the cloud (0 when they cannot be counted), the last sync time and the sync
// clip list flag.
ovist_runtime::Task<ovist_protocol::status::CloudLink> current_link(std::shared_ptr<CloudHandle> cloud);

// Sends `cloudLinkChanged` with `link` to every client; none listening is no fault.
void send_link_changed(const CloudHandle& cloud, ovist_protocol::status::CloudLink link);

// `current_link`, then `send_link_changed`.
ovist_runtime::Task<void> publish_link(std::shared_ptr<CloudHandle> cloud);

}  // namespace ovist_recorder::cloud
