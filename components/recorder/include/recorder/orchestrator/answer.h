// Answer tasks: commands whose answer takes long or comes from outside are answered by a task of
// their own that holds the requester's reply slot, so the run loop need not wait.
#pragma once

#include <memory>

#include "protocol/api/command.h"
#include "recorder/cloud/handle.h"
#include "recorder/media/backend.h"
#include "recorder/orchestrator/message.h"
#include "runtime/task.h"

namespace ovist_recorder::orchestrator {

enum class Listing { capture_devices, monitors };

// Awaits the backend's listing and answers `captureDevices` or `monitors`, or unavailable with
// the listing error's text. A requester that is gone loses the answer silently.
ovist_runtime::Task<void> answer_when_done(std::shared_ptr<media::MediaBackend> backend, Listing listing,
                                           ReplySlot reply);

// The commands of the cloud side, answered off the loop: the link's own and the playbacks' by
// the link's handler (with the backend that splits clips), the others (placements through the
// cloud) as not built yet, as is every one without the cloud side's handle.
ovist_runtime::Task<void> answer_cloud_command(std::shared_ptr<cloud::CloudHandle> cloud,
                                               ovist_protocol::api::Command command, ReplySlot reply,
                                               std::shared_ptr<media::MediaBackend> media = nullptr);

}  // namespace ovist_recorder::orchestrator
