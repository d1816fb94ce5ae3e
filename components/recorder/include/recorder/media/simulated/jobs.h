// The simulated job runner: cuts, exports and sequences join the bytes of the placeholder
// segment files (cuts get the extension "sim", exports "mp4" or "gif"), pieces slice a file by
// media time, thumbnails are made-up SVG pictures. Nothing is decoded or encoded. Outputs are
// written as "<name>.part" and renamed when whole; a failed job removes its part file.
#pragma once

#include <string>

#include "recorder/media/backend.h"
#include "runtime/blocking.h"
#include "runtime/files/file_ops.h"

namespace ovist_recorder::media::simulated {

// A one-line summary of a job for the backend's job log ("CutFromSegments -> /x/clip.mp4").
std::string job_summary(const MediaJob& job);

// Runs the job; file steps go to `pool` one at a time, progress is reported from the calling task.
// Thumbnails and derivatives are written through `files` (the plain calls when none).
ovist_runtime::Task<MediaResult<JobOutput>> run_job(MediaJob job, ProgressReporter progress,
                                                    ovist_runtime::BlockingPool* pool,
                                                    std::shared_ptr<ovist_runtime::files::FileOps> files = nullptr);

}  // namespace ovist_recorder::media::simulated
