// Splitting a file into keyframe-aligned pieces in a folder, by stream copy. Blocks.
#pragma once

#include "recorder/media/backend.h"
#include "recorder/media/gst/backend.h"

namespace ovist_recorder::media::gst {

// The pieces of `job.source` from its start (`job.start` in media time) in `job.output`,
// created when missing, through `files` (the plain calls when none). Either step's failure is
// "cut failed" with its cause.
MediaResult<JobOutput> make_pieces(const MediaJobs::MakePieces& job, const CancelFlag& cancel,
                                   std::shared_ptr<ovist_runtime::files::FileOps> files = nullptr);

}  // namespace ovist_recorder::media::gst
