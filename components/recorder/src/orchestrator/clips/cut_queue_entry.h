// What the cut queue keeps in the orchestrator's state: the cuts waiting for their range to be
// recorded, in queue order, and the earlier record of each clip being cut again.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "engine/index.h"
#include "protocol/id.h"
#include "protocol/jobs/cut_precision.h"
#include "protocol/jobs/job.h"
#include "protocol/library/clip.h"
#include "protocol/library/media_range.h"

namespace ovist_recorder::orchestrator::clips {

// One waiting cut. Its lease keeps the range's segments until the cut starts (the lease then
// moves to the job's entry) or leaves the queue.
struct PendingCut {
  ovist_protocol::jobs::Job job;
  ovist_protocol::ClipId clip_id;
  ovist_protocol::SessionId session_id;
  ovist_protocol::library::MediaRange range;
  ovist_protocol::jobs::CutPrecision precision = ovist_protocol::jobs::CutPrecision::keyframe;
  // The session's index, which the cut reads.
  std::shared_ptr<ovist_engine::index::SegmentIndex> index;
  ovist_engine::index::SegmentLease lease;
  std::chrono::steady_clock::time_point queued_at;
  std::chrono::steady_clock::duration budget{};
};

using PendingCuts = std::vector<PendingCut>;

// A clip being cut again: its record before the re-cut, restored when the cut fails or is
// cancelled. Keyed by the cut's job id.
using Recuts = std::map<ovist_protocol::JobId, ovist_protocol::library::Clip>;

}  // namespace ovist_recorder::orchestrator::clips
