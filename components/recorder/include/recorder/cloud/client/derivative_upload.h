// A set of derivative files to the cloud's ingest: one plan request lists every file with its
// digest, each file goes up by its own plan, one completion lists every file done. Files are
// small and held in memory. Nothing retries; callers do. Any task.
#pragma once

#include <memory>
#include <vector>

#include "protocol/cloud/derivative_upload.h"
#include "recorder/cloud/client/cloud_client.h"
#include "recorder/cloud/upload/pace/pacer.h"
#include "recorder/derivatives/listing.h"
#include "runtime/task.h"

namespace ovist_recorder::cloud::client {

// "{ingest}/v1/ingest/derivatives", then "/upload" and "/complete". A plan of another number of
// files, or naming another file at a position, is `Answered` 502 before that file goes; the
// first error ends the set, and no completion is sent for it.
ovist_runtime::Task<CloudResult<void>> upload_with_plan(const CloudClient& client,
                                                        ovist_protocol::cloud::DerivativeTarget set,
                                                        std::vector<derivatives::DerivativeFile> files,
                                                        std::shared_ptr<upload::pace::Pacer> pacer);

}  // namespace ovist_recorder::cloud::client
