// One recorded segment of a streamed session to the cloud's ingest: checked to be still here,
// hashed once, planned, sent and reported; the cloud's acknowledgement is stored (the segment
// itself as confirmed by its own reply) and told to the orchestrator. A segment fits one part.
// Runs in its upload task.
#pragma once

#include "recorder/cloud/upload/context.h"
#include "recorder/cloud/upload/work.h"
#include "runtime/task.h"

namespace ovist_recorder::cloud::upload::worker {

// A 404 sets the session back to unannounced; 400, 409, 413 and 422 mark the segment failed with
// the cloud's text; so does a segment larger than one part, and a file that left this PC ("the
// segment left this PC before it was uploaded"); each ends as success. Otherwise `outcome_of`.
ovist_runtime::Task<UploadOutcome> upload_segment(UploadWork::SessionSegment work, UploadContext context);

// The acknowledgement as the orchestrator hears it.
orchestrator::OrchestratorMessage segments_acked(const ovist_protocol::SessionId& session,
                                                 const library::uploads::SegmentAckOutcome& acked);

}  // namespace ovist_recorder::cloud::upload::worker
