// `createJob`: the placement and kind checks, re-cuts, thumbnails and picked thumbnails (exports
// go to export_creation.h); and the steps other clip code shares: whether a range of a clip's
// session can still be cut and from what, storing a job's new state, and loading a clip that
// has a finished file here. Orchestrator task only.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <variant>

#include "protocol/api/command_error.h"
#include "protocol/id.h"
#include "protocol/jobs/job.h"
#include "protocol/jobs/job_spec.h"
#include "protocol/jobs/job_state.h"
#include "protocol/jobs/placement.h"
#include "protocol/library/clip.h"
#include "protocol/library/media_range.h"
#include "recorder/library/connection.h"
#include "runtime/task.h"
#include "orchestrator/state.h"

namespace ovist_recorder::orchestrator::clips {

// Where a range of a clip is cut from: the session's segments (the end clamped to an ended
// session's end), or the clip's own file, whose media starts at `clip_start` in session time.
struct RangeSources {
  struct Session {
    ovist_protocol::library::MediaRange range;
  };
  struct ClipFile {
    ovist_protocol::library::MediaRange range;
    std::filesystem::path file;
    ovist_protocol::MediaTime clip_start;
  };
};
using RangeSource = std::variant<RangeSources::Session, RangeSources::ClipFile>;

struct FinishedClip {
  ovist_protocol::library::Clip clip;
  std::filesystem::path file;
};

// A new queued local job of `spec`, created and updated now.
ovist_protocol::jobs::Job new_job(ovist_protocol::jobs::JobSpec spec);

// Stamps `updated_at`, stores the state (a failure is logged ERROR "cannot persist job state")
// and always publishes `jobUpdated`. A progress that is not finite is stored as 0, and every
// progress is held to [0, 1]. On the disk before it is published.
ovist_runtime::Task<void> persist_job_state(OrchestratorServices& services, ovist_protocol::jobs::Job job,
                                            ovist_protocol::jobs::JobState new_state);

// notFound "clip {} does not exist"; conflict "the clip has no finished file yet" unless the
// clip is ready with a local file.
ovist_runtime::Task<std::expected<FinishedClip, ovist_protocol::api::CommandError>> load_finished_clip(
    OrchestratorServices& services, ovist_protocol::ClipId clip_id);

// The session's segments when its window still covers `range`; else the clip's own file when it
// is ready, present and covers the range; else the session check's refusal (expired with 0 as
// the kept start when the session row is gone).
ovist_runtime::Task<std::expected<RangeSource, ovist_protocol::api::CommandError>> validate_range(
    OrchestratorServices& services, ovist_protocol::library::Clip clip, std::optional<std::filesystem::path> file,
    ovist_protocol::library::MediaRange range);

// The `createJob` command: the stored, announced and started job, or the refusal, which leaves
// no job behind.
ovist_runtime::Task<std::expected<ovist_protocol::jobs::Job, ovist_protocol::api::CommandError>> create_job(
    Orchestrator& state, ovist_protocol::jobs::JobSpec spec, ovist_protocol::jobs::Placement placement);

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
