// The end of a clip job: its `JobDone` taken out of the `jobs` table, logged with its timings,
// its leases released, its final state stored and its output applied to the clip it serves; the
// `cancelJob` command; and the creation of thumbnail jobs. Orchestrator task only.
#pragma once

#include <expected>
#include <filesystem>

#include "protocol/api/command_error.h"
#include "protocol/id.h"
#include "protocol/jobs/job.h"
#include "protocol/jobs/job_spec.h"
#include "protocol/library/clip.h"
#include "recorder/inbox/message.h"
#include "recorder/orchestrator/state.h"
#include "runtime/task.h"

namespace ovist_recorder::orchestrator::clips {

// A job whose entry is gone (cancelled, or never started) only has its output file deleted.
ovist_runtime::Task<void> finish_job(Orchestrator& state, JobCompletion completion);

// A waiting cut never starts, a running job's task is aborted; the job is stored cancelled and
// a cut's clip fails with "cancelled". Gives the job as stored after the cancel; conflict "job {}
// has already finished", notFound "job {} does not exist", or the library's error.
ovist_runtime::Task<std::expected<ovist_protocol::jobs::Job, ovist_protocol::api::CommandError>> cancel_job(
    OrchestratorServices& services, ClipJobState& clip_jobs, DerivativeState& derivative_state,
    ovist_protocol::JobId job_id);

struct ThumbnailJob {
  ovist_protocol::jobs::Job job;
  // <record volume>/thumbnails/<clip>-<job>, without extension.
  std::filesystem::path output;
};

// Stores a queued `thumbnail` or `pickThumbnail` job for the clip and publishes it; the caller
// starts it. Internal "cannot create {}: {}" when the folder cannot be made, or the library's
// error; either way no job exists.
ovist_runtime::Task<std::expected<ThumbnailJob, ovist_protocol::api::CommandError>> insert_thumbnail_job(
    OrchestratorServices& services, SettingsState& settings_state, VolumeState& volume_state,
    const ovist_protocol::library::Clip& clip, ovist_protocol::jobs::JobSpec spec);

}  // namespace ovist_recorder::orchestrator::clips
