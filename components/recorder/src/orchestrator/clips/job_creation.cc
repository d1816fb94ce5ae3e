// createJob and the shared job steps: range validation, job state persistence, finished clips.
#include "orchestrator/clips/job_creation.h"

#include <fmt/format.h>

#include <cmath>
#include <system_error>

#include "protocol/quantities.h"
#include "recorder/commands/command_errors.h"
#include "recorder/library/clips.h"
#include "recorder/library/jobs.h"
#include "recorder/library/sessions.h"
#include "runtime/log.h"
#include "orchestrator/clips/cut_queue.h"
#include "orchestrator/clips/export_creation.h"
#include "orchestrator/clips/job_ended.h"
#include "orchestrator/clips/job_task.h"
#include "orchestrator/clips/log_target.h"
#include "orchestrator/clips/replay.h"
#include "orchestrator/status.h"
#include "orchestrator/transfers/copy_local.h"
#include "orchestrator/volume_upkeep/record_volume.h"

namespace ovist_recorder::orchestrator::clips {
namespace {

namespace jobs = ovist_protocol::jobs;
namespace pl = ovist_protocol::library;
using ovist_protocol::MediaTime;
using ovist_protocol::api::CommandError;
using ovist_protocol::api::CommandErrorKind;
using ovist_protocol::status::DaemonEvent;
using ovist_protocol::status::DaemonEventKinds;

// The answer for the job kinds that no branch of `create_job` names.
constexpr std::string_view kMadeAutomatically =
    "filmstrips, peaks and posters are made automatically; read them from the derivative routes";

using Answer = ovist_runtime::Task<std::expected<jobs::Job, CommandError>>;

// Turns a plain error into the same task type the real handlers give, so `create_job` can await
// either. The error is taken by value because a coroutine keeps its own copy of such a parameter,
// and the caller's temporary may be gone when the body runs.
Answer refuse(CommandError e) { co_return std::unexpected(std::move(e)); }

CommandError no_clip(const ovist_protocol::ClipId& id) {
  return CommandError::not_found(fmt::format("clip {} does not exist", id.to_string()));
}

// Uses the overload that reports through `ec`, so a path that is missing or cannot be examined
// gives false instead of throwing. A link to a regular file counts as one.
bool is_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec) && !ec;
}

// A stored progress is a number in [0, 1]: NaN would be written as null, which no reader accepts.
jobs::JobState sane(jobs::JobState state) {
  // Only a running state carries a progress; the others pass through unchanged.
  if (auto* running = std::get_if<jobs::JobStateKinds::Running>(&state.value)) {
    float p = running->progress;
    // Must come before the clamp, which would let NaN through because every comparison with it is
    // false. Infinity also becomes 0, not 1, while a finite 1.2 is held to 1.
    if (!std::isfinite(p)) p = 0.0F;
    running->progress = std::clamp(p, 0.0F, 1.0F);
  }
  return state;
}

// The clip-file fallback of a range the session no longer holds.
std::optional<RangeSource> from_clip_file(const pl::Clip& clip, const std::optional<std::filesystem::path>& file,
                                          const pl::MediaRange& range) {
  // The range must be non-empty and lie wholly inside the clip; nothing is clamped here. For a
  // clip of 100 to 400, 100 to 400 and 150 to 200 pass, while 350 to 450 and 200 to 200 do not.
  if (!(clip.range.start <= range.start && range.start < range.end && range.end <= clip.range.end)) return std::nullopt;
  // The disk is asked last, and it is asked at all because a stored path does not show that the
  // file is still there.
  if (!file || !clip.state.is<pl::ClipReady>() || !is_file(*file)) return std::nullopt;
  return RangeSource(RangeSources::ClipFile{range, *file, clip.range.start});
}

// Cuts an existing clip again under the same id. The checks run from the row to the session, the
// clip's state and then the range, and each refusal returns before anything is queued.
// `validate_range` then decides which of the two queue calls is used.
Answer recut(Orchestrator& state, jobs::JobSpecKinds::Cut spec) {
  auto row = co_await library::clips::get_clip(state.library, spec.clip_id);
  if (!row) co_return std::unexpected(commands::errors::from_library(row.error()));
  if (!*row) co_return std::unexpected(no_clip(spec.clip_id));
  // A copy, not a move: it is the clip as it was, needed for the checks, for the changed version
  // and for the re-cut record.
  auto before = (*row)->clip;
  if (before.session_id != spec.session_id)
    co_return std::unexpected(CommandError::bad_request(
        fmt::format("clip {} is not from session {}", spec.clip_id.to_string(), spec.session_id.to_string())));
  if (before.state.is<pl::ClipPending>()) co_return std::unexpected(CommandError::conflict("the clip is still being written"));
  auto source = co_await validate_range(state, before, (*row)->file, spec.range);
  if (!source) co_return std::unexpected(std::move(source.error()));
  // The new range and pending state are stored by the queue once the cut is queued.
  pl::Clip changed = before;
  changed.state = pl::ClipState(pl::ClipPending{});
  // Holds the clip from before the change, so that a cut that fails can put it back.
  Recut recut_of{before};
  if (const auto* session = std::get_if<RangeSources::Session>(&*source)) {
    // Takes the checked range, not `spec.range`: the end may have been clamped to the end of an
    // ended session.
    changed.range = session->range;
    auto queued = co_await queue_cut(state, std::move(changed), spec.precision, std::move(recut_of));
    co_return queued;
  }
  auto& file = std::get<RangeSources::ClipFile>(*source);
  changed.range = file.range;
  auto path = std::move(file.file);
  // `clip_start` turns session time into file time: with a clip starting at 100, a new range
  // starting at 150 begins 50 into the file.
  auto queued = co_await queue_cut_from_clip(state, std::move(changed), std::move(path), file.clip_start,
                                             spec.precision, std::move(recut_of));
  co_return queued;
}

// Makes a thumbnail at a time the caller names, counted from the clip's start. The job is stored
// and announced by `insert_thumbnail_job` first and its work is started here, so a refusal on the
// way starts nothing.
Answer thumbnail(Orchestrator& state, jobs::JobSpecKinds::Thumbnail spec) {
  auto finished = co_await load_finished_clip(state, spec.clip_id);
  if (!finished) co_return std::unexpected(std::move(finished.error()));
  const auto& clip = finished->clip;
  const auto length = clip.range.end.value - clip.range.start.value;
  // The end is exclusive: a clip of 100 to 400 has length 300, so 0 to 299 are accepted and 300 is
  // refused.
  if (spec.at.value < 0 || spec.at.value >= length)
    co_return std::unexpected(CommandError::bad_request("the thumbnail time is outside the clip"));
  jobs::JobSpec job_spec(jobs::JobSpecKinds::Thumbnail{clip.id, spec.at});
  auto inserted = co_await insert_thumbnail_job(state, state, state, clip, std::move(job_spec));
  if (!inserted) co_return std::unexpected(std::move(inserted.error()));
  media::JobRequest work;
  // The id and spec come from the stored job, so the work reports back under the id the library
  // knows.
  work.job_id = inserted->job.id;
  work.spec = inserted->job.spec;
  work.inputs = {finished->file};
  work.output = inserted->output;
  work.duration = MediaTime{length};
  work.job = media::MediaJob(media::MediaJobs::MakeThumbnail{finished->file, inserted->output, clip.id, spec.at});
  spawn_job(state, state, inserted->job, std::move(work), ClipJobKind::thumbnail, JobTarget(clip.id), {});
  co_return std::move(inserted->job);
}

// Here the caller gives a pick, not a time; `queue_thumbnail` is the same call a finished cut uses
// for its own thumbnail.
Answer pick_thumbnail(Orchestrator& state, jobs::JobSpecKinds::PickThumbnail spec) {
  auto finished = co_await load_finished_clip(state, spec.clip_id);
  if (!finished) co_return std::unexpected(std::move(finished.error()));
  auto queued = co_await queue_thumbnail(state, std::move(finished->clip), std::move(finished->file), std::move(spec.pick));
  co_return queued;
}

}  // namespace

// Only builds the value: the caller has to insert it in the library and publish it.
jobs::Job new_job(jobs::JobSpec spec) {
  jobs::Job job;
  job.id = ovist_protocol::JobId::generate();
  job.spec = std::move(spec);
  job.placement = jobs::Placement(jobs::PlacementKinds::Local{});
  job.state = jobs::JobState(jobs::JobStateKinds::Queued{});
  // One clock reading for both fields, so a job that has not changed yet has equal times.
  job.created_at = job.updated_at = ovist_protocol::now_ms();
  return job;
}

// The caller's job is taken by value and its old state is overwritten, so callers pass the new
// state separately. They get no result back: a failed write shows only in the log.
ovist_runtime::Task<void> persist_job_state(OrchestratorServices& services, jobs::Job job, jobs::JobState new_state) {
  job.state = sane(std::move(new_state));
  job.updated_at = ovist_protocol::now_ms();
  // The row and the event take the same state and time from `job`, which is moved away only in the
  // last step.
  auto stored = co_await library::jobs::set_job_state(services.library, job.id, job.state, job.updated_at);
  if (!stored)
    OVIST_LOG_ERROR(kTarget, "cannot persist job state", {"job_id", job.id.to_string()},
                    {"err", stored.error().message()});
  publish_event(services, DaemonEvent(DaemonEventKinds::JobUpdated{std::move(job)}));
}

// Moves the clip and its path out of the loaded row, so the result stays usable after the row is
// gone. It goes by the stored path and does not look on the disk.
ovist_runtime::Task<std::expected<FinishedClip, CommandError>> load_finished_clip(OrchestratorServices& services,
                                                                                  ovist_protocol::ClipId clip_id) {
  auto row = co_await library::clips::get_clip(services.library, clip_id);
  if (!row) co_return std::unexpected(commands::errors::from_library(row.error()));
  if (!*row) co_return std::unexpected(no_clip(clip_id));
  if (!(*row)->file || !(*row)->clip.state.is<pl::ClipReady>())
    co_return std::unexpected(CommandError::conflict("the clip has no finished file yet"));
  co_return FinishedClip{std::move((*row)->clip), std::move(*(*row)->file)};
}

// Tries the session first and the clip's own file second. Only an expired range, or a session
// without a window, gets to the file; the refusal is kept meanwhile, so a failed fallback answers
// with the session's reason.
ovist_runtime::Task<std::expected<RangeSource, CommandError>> validate_range(OrchestratorServices& services,
                                                                             pl::Clip clip,
                                                                             std::optional<std::filesystem::path> file,
                                                                             pl::MediaRange range) {
  auto window = co_await library::sessions::live_window(services.library, clip.session_id);
  if (!window) co_return std::unexpected(commands::errors::from_library(window.error()));
  // The answer for a session without a window; the check below replaces it with its own when there
  // is one.
  CommandError refusal = CommandError::expired(range.start, MediaTime{0});
  if (*window) {
    const SessionWindow seen{(*window)->first_start, (*window)->sealed_until, (*window)->ended};
    auto checked = check_range_in_session(range, seen);
    if (checked) co_return RangeSource(RangeSources::Session{*checked});
    // A range refused for another reason than expiry stays refused, even when the clip's file
    // would cover it.
    if (checked.error().kind != CommandErrorKind::expired) co_return std::unexpected(std::move(checked.error()));
    refusal = std::move(checked.error());
  }
  if (auto fallback = from_clip_file(clip, file, range)) co_return std::move(*fallback);
  co_return std::unexpected(std::move(refusal));
}

// Picks one handler by the spec's kind and awaits it at the end. Each branch fills `answer`, the
// last `else` included, so a new job kind without its own branch is refused with the
// automatic-derivatives text.
ovist_runtime::Task<std::expected<jobs::Job, CommandError>> create_job(Orchestrator& state, jobs::JobSpec spec,
                                                                       jobs::Placement placement) {
  // Checked before the kind, so a non-local placement gets this answer whatever the spec holds.
  if (!placement.is<jobs::PlacementKinds::Local>())
    co_return std::unexpected(CommandError::unavailable("only local job placement is available"));
  std::optional<Answer> answer;
  // Each handler takes its part of the spec by move; `spec` must not be read after a branch has
  // been chosen.
  if (auto* cut = spec.get<jobs::JobSpecKinds::Cut>()) answer.emplace(recut(state, std::move(*cut)));
  else if (auto* ex = spec.get<jobs::JobSpecKinds::Export>()) answer.emplace(create_export(state, std::move(*ex)));
  else if (auto* seq = spec.get<jobs::JobSpecKinds::ExportSequence>())
    answer.emplace(create_export_sequence(state, std::move(*seq)));
  else if (auto* thumb = spec.get<jobs::JobSpecKinds::Thumbnail>()) answer.emplace(thumbnail(state, std::move(*thumb)));
  else if (auto* pick = spec.get<jobs::JobSpecKinds::PickThumbnail>())
    answer.emplace(pick_thumbnail(state, std::move(*pick)));
  else if (auto* save = spec.get<jobs::JobSpecKinds::SaveSession>()) {
    // Of the save methods only the download is made here; any other is a bad request.
    if (save->method.is<jobs::SessionSaveMethodKinds::Download>()) answer.emplace(create_session_download(state, std::move(*save)));
    else answer.emplace(refuse(CommandError::bad_request("cloud exports run on cloud workers: create them with Halvane Cloud")));
  } else if (spec.is<jobs::JobSpecKinds::DetectHighlights>() || spec.is<jobs::JobSpecKinds::Replicate>())
    answer.emplace(refuse(CommandError::unavailable("this job type is not supported by the recorder yet")));
  else if (spec.is<jobs::JobSpecKinds::AccountArchive>())
    answer.emplace(refuse(CommandError::bad_request("account archives are made in the cloud")));
  else
    answer.emplace(refuse(CommandError::bad_request(std::string(kMadeAutomatically))));
  auto result = co_await std::move(*answer);
  co_return result;
}

// The steps are ordered so that a failure leaves nothing to undo: the folder first, then the row,
// and the event only once the row is stored.
ovist_runtime::Task<std::expected<ThumbnailJob, CommandError>> insert_thumbnail_job(OrchestratorServices& services,
                                                                                    SettingsState& settings_state,
                                                                                    VolumeState& volume_state,
                                                                                    const pl::Clip& clip,
                                                                                    jobs::JobSpec spec) {
  auto job = new_job(std::move(spec));
  const auto folder = volume_upkeep::record_volume_root(services, settings_state, volume_state) / "thumbnails";
  // The folder's name is on the disk before a thumbnail is written in it.
  if (auto made = transfers::make_folder(*services.files, folder); !made)
    co_return std::unexpected(CommandError::internal(fmt::format("cannot create {}: {}", folder.string(), made.error())));
  auto inserted = co_await library::jobs::insert_job(services.library, job);
  if (!inserted) co_return std::unexpected(commands::errors::from_library(inserted.error()));
  publish_event(services, DaemonEvent(DaemonEventKinds::JobUpdated{job}));
  // The fresh job id in the name gives each thumbnail job its own file, so a new one does not
  // overwrite the picture the clip still shows. Built before `job` is moved into the result.
  auto output = folder / fmt::format("{}-{}", clip.id.to_string(), job.id.to_string());
  co_return ThumbnailJob{std::move(job), std::move(output)};
}

}  // namespace ovist_recorder::orchestrator::clips
