// The upload status as the worker derives it in each pass: the state from what is queued and
// what holds uploads back, and the queue summary with the running uploads' progress folded in.
// Pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "protocol/status/plan_limit.h"
#include "protocol/status/upload_status.h"
#include "recorder/cloud/upload/work.h"
#include "recorder/library/uploads.h"

namespace ovist_recorder::cloud::upload::worker {

struct StateInputs {
  // Sessions or clips to upload (derivatives alone do not count).
  bool queued = false;
  bool linked = false;
  bool paused = false;
  // The wall-clock end of a network wait.
  std::optional<ovist_protocol::UnixMillis> offline_until;
  std::optional<ovist_protocol::status::PlanLimit> storage_limit;
  std::optional<ovist_protocol::status::PlanLimit> streaming_limit;
};

// idle; else paused {signedOut}, {user}, {offline}, {planLimit} (storage first), in that order;
// else uploading.
ovist_protocol::status::UploadState upload_state(const StateInputs& in);

struct RunningUpload {
  UploadItem item;
  std::uint64_t progress = 0;
};

// The summary's entries with each running upload's bytes added (never past an entry's size);
// queued bytes less everything in flight (never below 0); the rate only while uploading.
ovist_protocol::status::UploadStatus upload_status(ovist_protocol::status::UploadState state,
                                                   library::uploads::UploadQueueSummary summary,
                                                   const std::vector<RunningUpload>& running,
                                                   std::uint64_t bytes_per_second,
                                                   std::optional<std::uint32_t> cap_kbps);

}  // namespace ovist_recorder::cloud::upload::worker
