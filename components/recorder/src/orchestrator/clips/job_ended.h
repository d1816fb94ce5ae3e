// How a clip job ends: its `JobDone` taken out of the `jobs` table, logged with its timings, its
// leases released, its final state stored and its output applied to the clip it serves (a cut's
// clip becomes ready, with its kill tags and a placement on this PC); or the `cancelJob` command.
// Orchestrator task only.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "protocol/api/command_error.h"
#include "protocol/games/game_event.h"
#include "protocol/id.h"
#include "protocol/jobs/job.h"
#include "protocol/quantities.h"
#include "recorder/inbox/message.h"
#include "recorder/media/backend.h"
#include "runtime/task.h"
#include "orchestrator/state.h"

namespace ovist_recorder::orchestrator::clips {

// The `JobDone` a clip job's task sends: the job finished, then the derivative work a cut held
// back goes on once the last cut has left the table.
ovist_runtime::Task<void> on_job_done(Orchestrator& state, messages::JobDone report);

// A job whose entry is gone (cancelled, or never started) only has its output file deleted.
ovist_runtime::Task<void> finish_job(Orchestrator& state, JobCompletion completion);

// A waiting cut never starts, a running job's task is aborted; the job is stored cancelled and
// a cut's clip fails with "cancelled". Gives the job as stored after the cancel; conflict "job {}
// has already finished", notFound "job {} does not exist", or the library's error.
ovist_runtime::Task<std::expected<ovist_protocol::jobs::Job, ovist_protocol::api::CommandError>> cancel_job(
    OrchestratorServices& services, ClipJobState& clip_jobs, DerivativeState& derivative_state,
    ovist_protocol::JobId job_id);

// The job is stored done only once the clip is ready (so `clipUpdated` precedes the final
// `jobUpdated`); when the clip cannot be loaded or stored, the job and the clip fail with
// "cannot load clip: {}" / "cannot persist finished clip: {}". A clip gone meanwhile: the new
// file is deleted and the job still stored done.
ovist_runtime::Task<void> finish_cut(Orchestrator& o, ovist_protocol::jobs::Job job, ovist_protocol::ClipId clip,
                                     media::JobOutputs::Cut cut, std::optional<std::string> checksum);

// The clips the start-up replay took back as ready get what follows a finished cut: the
// thumbnail, the derivatives, the upload queueing as the settings say. Run once, after the
// recovery; a clip no longer ready with a file is left alone.
ovist_runtime::Task<void> follow_up_taken_back(Orchestrator& o);

// The kill tags of [start, end], both ends included: "Ace", "{} kills" / "1 kill", "Headshot",
// the weapon with most kills (the first seen on a tie).
std::vector<std::string> clip_kill_tags(const std::vector<ovist_protocol::games::GameEvent>& events,
                                        ovist_protocol::MediaTime start, ovist_protocol::MediaTime end);

}  // namespace ovist_recorder::orchestrator::clips
