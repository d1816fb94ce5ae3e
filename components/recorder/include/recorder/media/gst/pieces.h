// Splitting a file into keyframe-aligned pieces in a folder, by stream copy. Blocks.
#pragma once

#include "recorder/media/backend.h"
#include "recorder/media/gst/backend.h"

namespace ovist_recorder::media::gst {

// The pieces of `job.source` from its start (`job.start` in media time) in `job.output`,
// created when missing. Either step's failure is "cut failed" with its cause.
MediaResult<JobOutput> make_pieces(const MediaJobs::MakePieces& job, const CancelFlag& cancel);

}  // namespace ovist_recorder::media::gst
