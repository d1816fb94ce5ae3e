// A streamed session's own derivatives to the cloud: its unsent filmstrip strips as one set and
// its peaks as another, and the rule by which a refusal becomes a recorded decline ("the cloud
// makes these derivatives itself"). Runs in its upload task.
#pragma once

#include "recorder/cloud/client/cloud_error.h"
#include "recorder/cloud/upload/context.h"
#include "recorder/cloud/upload/work.h"
#include "runtime/task.h"

namespace ovist_recorder::cloud::upload::worker {

// What was being offered when the cloud refused: nothing in particular (the strips), the peaks.
enum class OfferedDerivatives { none, peaks };

// 404 and 405 decline everything; 400, 409, 413 and 422 decline what was offered (the strips:
// nothing); each logged and ended as success. Any other error: `outcome_of`, nothing logged.
ovist_runtime::Task<UploadOutcome> decline_session_derivatives(const client::CloudError& error,
                                                               ovist_protocol::SessionId session,
                                                               OfferedDerivatives offered, UploadContext context);

// The strips (marked sent whatever the cloud made of them), then the peaks when due.
ovist_runtime::Task<UploadOutcome> send_derivatives(UploadWork::Derivatives work, UploadContext context);

}  // namespace ovist_recorder::cloud::upload::worker
