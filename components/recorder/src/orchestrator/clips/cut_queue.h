// The cut queue: a clip's cut is stored and announced, waits under a segment lease until sealed
// segments cover its range, then starts as a clip job. Also the cut of an existing clip file,
// the failure of a waiting cut, and the pick-thumbnail job of a finished clip. Orchestrator task.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "protocol/id.h"
#include "protocol/jobs/cut_precision.h"
#include "protocol/jobs/job.h"
#include "protocol/jobs/thumbnail_pick.h"
#include "protocol/library/clip.h"
#include "runtime/task.h"
#include "orchestrator/clips/command_result.h"
#include "orchestrator/clips/cut_queue_entry.h"

namespace ovist_recorder::orchestrator {
struct Orchestrator;
struct OrchestratorServices;
struct ClipJobState;
}  // namespace ovist_recorder::orchestrator

namespace ovist_recorder::orchestrator::clips {

// A re-cut: the clip as stored before. Its new range and pending state are stored once the cut
// is queued; a failed or cancelled cut restores this record.
struct Recut {
  ovist_protocol::library::Clip before;
};

// The record volume's clips folder, made with its parents if missing, each new folder's name on
// the disk before a cut is written in it; "cannot create {}: {}" when that fails.
std::expected<std::filesystem::path, std::string> clips_folder(Orchestrator& o);

// Stores and announces the cut job of `clip` (its range), leases the range and queues the cut;
// it may start at once. Fails before storing anything when the session's index cannot be opened.
ovist_runtime::Task<CommandResult<ovist_protocol::jobs::Job>> queue_cut(Orchestrator& o,
                                                                        ovist_protocol::library::Clip clip,
                                                                        ovist_protocol::jobs::CutPrecision precision,
                                                                        std::optional<Recut> recut = std::nullopt);

// A new clip's first write: the clip (not yet stored), its share of the session's mute ranges
// (with the running capture's open range up to now) and its cut job stored in one commit, then
// announced (`clipCreated`, `muteRangesChanged` when a range was copied, `jobUpdated`); the cut
// is queued as queue_cut queues it. Fails before storing anything when the session's index
// cannot be opened or the commit fails.
ovist_runtime::Task<CommandResult<void>> queue_new_clip(Orchestrator& o, const ovist_protocol::library::Clip& clip,
                                                        ovist_protocol::jobs::CutPrecision precision);

// The cut of `clip` (carrying its new range) from its current file, whose media begins at
// `clip_start`; runs at once, without leases.
ovist_runtime::Task<CommandResult<ovist_protocol::jobs::Job>> queue_cut_from_clip(
    Orchestrator& o, ovist_protocol::library::Clip clip, std::filesystem::path file,
    ovist_protocol::MediaTime clip_start, ovist_protocol::jobs::CutPrecision precision,
    std::optional<Recut> recut = std::nullopt);

// The sealed-segment hook: re-examines the waiting cuts of `session` and starts those whose
// range is recorded; when the session is no longer live, cuts to what was sealed or fails them.
// Capture orchestration calls it after each sealed segment is recorded and when a session ends.
ovist_runtime::Task<void> start_cut_when_recorded(Orchestrator& o, ovist_protocol::SessionId session);

// Stores the job failed and the clip failed (a re-cut's clip restored), both announced, in that
// order. Leaves the queue, the jobs table and the lease to the caller.
ovist_runtime::Task<void> fail_cut(OrchestratorServices& services, ClipJobState& clip_jobs,
                                   ovist_protocol::jobs::Job job, ovist_protocol::ClipId clip, std::string reason);

// The clip side of a cut that ended without a new file (failed, cancelled): a re-cut's clip gets
// its earlier record back, any other clip becomes failed {reason}. Announced with `clipUpdated`.
ovist_runtime::Task<void> fail_cut_clip(OrchestratorServices& services, ClipJobState& clip_jobs,
                                        ovist_protocol::JobId job, ovist_protocol::ClipId clip, std::string reason);

// Takes the waiting cut of `job` out of the queue, if there is one (its lease goes with it).
std::optional<PendingCut> take_pending_cut(ClipJobState& clip_jobs, const ovist_protocol::JobId& job);

// Stores and starts the pick-thumbnail job of a finished clip with `file` as its source.
ovist_runtime::Task<CommandResult<ovist_protocol::jobs::Job>> queue_thumbnail(Orchestrator& o,
                                                                              ovist_protocol::library::Clip clip,
                                                                              std::filesystem::path file,
                                                                              ovist_protocol::jobs::ThumbnailPick pick);

}  // namespace ovist_recorder::orchestrator::clips
