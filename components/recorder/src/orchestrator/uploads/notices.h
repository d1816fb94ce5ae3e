// The upload worker's reports: acknowledged segments move the running capture's upload pin, an
// ended session's held segments go, an uploaded clip is published with its cloud copy.
// Orchestrator task only.
#pragma once

#include "recorder/inbox/message.h"
#include "runtime/task.h"

namespace ovist_recorder::orchestrator {
struct Orchestrator;
}  // namespace ovist_recorder::orchestrator

namespace ovist_recorder::orchestrator::uploads {

ovist_runtime::Task<void> on_upload_notice(Orchestrator& o, messages::UploadNotice notice);

}  // namespace ovist_recorder::orchestrator::uploads
