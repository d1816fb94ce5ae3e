// One clip to the cloud: its video (announced with its digest, sent by the cloud's plan,
// completed), and between the bytes and the completion its filmstrip and peaks. The catalog is
// pushed first so that the cloud knows the clip; the clip's own derivative work is awaited up to
// two minutes so that its files travel with it. The cloud placement and the queue row change in
// one transaction. Runs in its upload task.
#pragma once

#include <chrono>

#include "recorder/cloud/upload/context.h"
#include "recorder/cloud/upload/work.h"
#include "runtime/task.h"

namespace ovist_recorder::cloud::upload::worker {

// The longest wait for a clip's derivative work, and the pause between two questions.
inline constexpr auto kDerivativeWait = std::chrono::seconds(120);
inline constexpr auto kDerivativeAsk = std::chrono::milliseconds(250);

// A cloud refusal of 400, 409, 413 or 422 marks the clip failed and ends as success; a file that
// left this PC likewise ("the clip's file left this PC"); a file that moved ends as success with
// nothing recorded. Any other failure: `outcome_of`.
ovist_runtime::Task<UploadOutcome> upload_clip(UploadWork::Clip work, UploadContext context);

}  // namespace ovist_recorder::cloud::upload::worker
