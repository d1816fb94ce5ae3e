// The automatic derivative specs: what every sealed segment and every finished clip gets, and
// the poster of a session.
#pragma once

#include <vector>

#include "protocol/id.h"
#include "protocol/jobs/job_spec.h"
#include "protocol/jobs/thumbnail_pick.h"
#include "protocol/library/media_source.h"

namespace ovist_recorder::derivatives {

// Which derivatives a segment gets: a replay buffer's (storyboard, level-100 peaks), a recorded
// session's (strip, storyboard, full peaks) or those of a buffer segment a recording took over
// (strip, full peaks). Only the last two make posters.
enum class SegmentDerivativeMode { buffer, recording, adopted };

inline bool makes_posters(SegmentDerivativeMode mode) { return mode != SegmentDerivativeMode::buffer; }

std::vector<ovist_protocol::jobs::JobSpec> segment_specs(SegmentDerivativeMode mode,
                                                         const ovist_protocol::library::SegmentSource& source);

// Clip strip, clip storyboard, clip peaks.
std::vector<ovist_protocol::jobs::JobSpec> clip_specs(const ovist_protocol::ClipId& clip);

ovist_protocol::jobs::JobSpec poster_spec(const ovist_protocol::SessionId& session, ovist_protocol::SegmentSeq seq,
                                          ovist_protocol::jobs::ThumbnailPick pick);

}  // namespace ovist_recorder::derivatives
