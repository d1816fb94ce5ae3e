// Saving a whole session the cloud holds as one MP4 on this PC: the download task lists the
// session's segments, downloads them one at a time into a segment index of its own inside the
// job's working folder (each checked against the SHA-256 the cloud names and stopped at its
// listed size), has the media backend cut the whole span into the output by stream copy, removes
// the working folder and reports like every other media job. It holds one permit of the job
// limiter's second lane from before its first report until its `JobDone` is sent.
#pragma once

#include <filesystem>
#include <memory>

#include "protocol/id.h"
#include "protocol/jobs/job.h"
#include "recorder/cloud/client/cloud_client.h"
#include "recorder/inbox/message.h"
#include "recorder/media/backend.h"
#include "runtime/blocking.h"
#include "runtime/files/file_ops.h"
#include "runtime/mpsc.h"
#include "runtime/task.h"
#include "orchestrator/clips/job_permits.h"

namespace ovist_recorder::orchestrator::clips {

// What the task holds from its start.
struct SessionDownload {
  // The link's client when the job was created.
  cloud::client::CloudClient cloud;
  // The working folder (made by the job's creation) and the output without its extension.
  std::filesystem::path working;
  std::filesystem::path output;
  std::shared_ptr<JobPermits> permits;
  ovist_runtime::mpsc::Sender<OrchestratorMessage> inbox;
  std::shared_ptr<media::MediaBackend> backend;
  ovist_runtime::BlockingPool* blocking = nullptr;
  // The file seam of the segment files (the job's gate in front of the orchestrator's).
  std::shared_ptr<ovist_runtime::files::FileOps> files;
  ovist_protocol::jobs::Job job;
  ovist_protocol::SessionId session_id;
};

// The task; started once per download job by its creation. Everything it produces goes out as
// `JobProgress` and one `JobDone` with an `Export` {path, size} or the failure. An aborted task
// does none of its remaining steps: the canceller removes the working folder.
ovist_runtime::Task<void> fetch_cloud_segments(SessionDownload download);

}  // namespace ovist_recorder::orchestrator::clips
