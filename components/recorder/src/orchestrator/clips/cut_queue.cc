// The cut queue: queuing, starting when recorded, failing waiting cuts, re-cut rollback, and
// the pick-thumbnail job of a finished clip.
#include "orchestrator/clips/cut_queue.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "engine/index.h"
#include "protocol/status/daemon_event.h"
#include "recorder/commands/command_errors.h"
#include "recorder/derivatives/folders.h"
#include "recorder/library/clips.h"
#include "recorder/library/jobs.h"
#include "recorder/library/sessions.h"
#include "runtime/log.h"
#include "orchestrator/capture/slot.h"
#include "orchestrator/clips/job_creation.h"
#include "orchestrator/clips/job_ended.h"
#include "orchestrator/clips/job_task.h"
#include "orchestrator/clips/log_target.h"
#include "orchestrator/clips/replay.h"
#include "orchestrator/clips/whole_ms.h"
#include "orchestrator/mute/mute.h"
#include "orchestrator/state.h"
#include "orchestrator/status.h"
#include "orchestrator/transfers/copy_local.h"
#include "orchestrator/volume_upkeep/record_volume.h"

namespace ovist_recorder::orchestrator::clips {
namespace {

namespace pl = ovist_protocol::library;
namespace jobs = ovist_protocol::jobs;
using ovist_protocol::MediaTime;
using ovist_protocol::api::CommandError;
using ovist_protocol::status::DaemonEvent;
using ovist_protocol::status::DaemonEventKinds;

// Stored as the failure text when a session is over and nothing of the cut's range was sealed; a
// partly sealed range is cut short instead.
constexpr std::string_view kSessionEnded = "the session ended before the range was recorded";

// Only builds the record; the caller stores it. One clock reading fills both times, so a new job
// starts with the two equal. The id made here later names the output file and keys the re-cut's
// rollback record.
jobs::Job new_cut_job(const pl::Clip& clip, jobs::CutPrecision precision) {
  const auto now = ovist_protocol::now_ms();
  return jobs::Job{ovist_protocol::JobId::generate(),
                   jobs::JobSpec(jobs::JobSpecKinds::Cut{clip.session_id, clip.range, precision, clip.id}),
                   jobs::Placement(jobs::PlacementKinds::Local{}), jobs::JobState(jobs::JobStateKinds::Queued{}), now,
                   now};
}


// The job id is part of the name so that a re-cut of the same clip gets a path of its own and does
// not write over the file the clip still has.
std::filesystem::path output_path(const std::filesystem::path& folder, const ovist_protocol::ClipId& clip,
                                  const ovist_protocol::JobId& job) {
  return folder / fmt::format("{}-{}", clip.to_string(), job.to_string());
}

// A re-cut's new range and pending state, stored once its cut is queued.
ovist_runtime::Task<CommandResult<void>> store_recut(OrchestratorServices& services, ClipJobState& clip_jobs,
                                                     const pl::Clip& clip, const Recut& recut,
                                                     const ovist_protocol::JobId& job) {
  // `clip` already carries the new range; only the state changes here.
  auto pending = clip;
  pending.state = pl::ClipState(pl::ClipPending{});
  auto stored = co_await library::clips::update_clip_media(services.library, pending);
  if (!stored) co_return std::unexpected(CommandError::internal(stored.error().message()));
  // Kept only once the new range is stored: from here on a failure of `job` has something to undo,
  // and fail_cut_clip finds it by this id.
  clip_jobs.recuts.insert_or_assign(job, recut.before);
  publish_event(services, DaemonEvent(DaemonEventKinds::ClipUpdated{std::move(pending)}));
  co_return CommandResult<void>{};
}

// Stores a new cut job of `clip`, and for a re-cut the clip's new range and pending state, and
// announces the job; a re-cut that cannot be stored fails the job.
ovist_runtime::Task<CommandResult<jobs::Job>> store_cut_job(Orchestrator& o, const pl::Clip& clip,
                                                            jobs::CutPrecision precision,
                                                            const std::optional<Recut>& recut) {
  auto job = new_cut_job(clip, precision);
  // The job goes in before the clip turns pending, so a failed insert leaves the clip untouched.
  auto inserted = co_await library::jobs::insert_job(o.library, job);
  if (!inserted) co_return std::unexpected(CommandError::internal(inserted.error().message()));
  if (recut) {
    auto stored = co_await store_recut(o, o, clip, *recut, job.id);
    if (!stored) {
      jobs::JobState failed(jobs::JobStateKinds::Failed{stored.error().text});
      // Without this the stored job would stay queued with nothing to run it. fail_cut would be
      // wrong here: store_recut has kept no rollback record yet, so it would mark the clip failed
      // although its earlier record still stands.
      co_await persist_job_state(o, job, std::move(failed));
      co_return std::unexpected(std::move(stored.error()));
    }
  }
  publish_event(o, DaemonEvent(DaemonEventKinds::JobUpdated{job}));
  co_return job;
}

// Queues the stored and announced cut `job` of `clip` under `lease`; it may start at once.
ovist_runtime::Task<void> enqueue(Orchestrator& o, const pl::Clip& clip, const jobs::Job& job,
                                  std::shared_ptr<ovist_engine::index::SegmentIndex> index,
                                  ovist_engine::index::SegmentLease lease, jobs::CutPrecision precision) {
  // Microseconds of the range beyond the last sealed segment; 0 when the session is not being
  // captured or has no index yet.
  std::int64_t unrecorded = 0;
  if (const auto* record = capture::find_capture(o, clip.session_id); record && record->index)
    unrecorded = std::max<std::int64_t>(clip.range.end.value - record->index->sealed_until().value, 0);
  // How long watch_cuts lets the cut wait: the time still to be recorded plus two segments, since
  // a range is covered only once the segment holding its end is sealed. With a range ending at 90
  // s, 70 s sealed and 4 s segments, that is 20 + 8 = 28 s.
  const auto budget_us = std::max<std::int64_t>(unrecorded + 2 * o.settings.capture.segment.value, 0);
  const std::chrono::microseconds budget(budget_us);
  OVIST_LOG_INFO(kTarget, "cut queued", {"clip_id", clip.id.to_string()}, {"job_id", job.id.to_string()},
                 {"length_ms", (clip.range.end.value - clip.range.start.value) / 1000},
                 {"unrecorded_ms", unrecorded / 1000},
                 {"budget_ms", std::chrono::duration_cast<std::chrono::milliseconds>(budget).count()});
  // In the queue before the call below, which looks only there; a range already sealed thus starts
  // without waiting for the next segment.
  o.pending_cuts.push_back(PendingCut{job, clip.id, clip.session_id, clip.range, precision, std::move(index),
                                      std::move(lease), std::chrono::steady_clock::now(), budget});
  co_await start_cut_when_recorded(o, clip.session_id);
}

// Starts one waiting cut over `range`; its lease moves to the job's entry.
ovist_runtime::Task<void> start_one(Orchestrator& o, PendingCut cut, pl::MediaRange range) {
  // `range` may be shorter than `cut.range` when the session ended early. The cut is already out
  // of the queue, so each path from here must either spawn the job or fail it.
  OVIST_LOG_INFO(kTarget, "cut range recorded", {"clip_id", cut.clip_id.to_string()},
                 {"job_id", cut.job.id.to_string()},
                 {"waited_ms", whole_ms(std::chrono::steady_clock::now() - cut.queued_at)});
  auto folder = clips_folder(o);
  if (!folder) {
    co_await fail_cut(o, o, cut.job, cut.clip_id, folder.error());
    co_return;  // the lease goes with `cut`
  }
  media::JobRequest work;
  // The spec keeps the range that was asked for, while the duration and the media job below take
  // the range really cut.
  work.spec = cut.job.spec;
  work.output = output_path(*folder, cut.clip_id, cut.job.id);
  work.duration = MediaTime{range.end.value - range.start.value};
  work.job = media::MediaJob(media::MediaJobs::CutFromSegments{work.output, cut.index, range, cut.clip_id,
                                                                cut.precision});
  // Moved in with push_back, as an initializer list would copy the lease. From spawn_job on, the
  // job holds the segments.
  std::vector<ovist_engine::index::SegmentLease> leases;
  leases.push_back(std::move(cut.lease));
  spawn_job(o, o, std::move(cut.job), std::move(work), ClipJobKind::cut, JobTarget(cut.clip_id), std::move(leases));
}

}  // namespace

// The error is plain text because start_one uses it as the cut's failure reason, while
// queue_cut_from_clip wraps it in a command error.
std::expected<std::filesystem::path, std::string> clips_folder(Orchestrator& o) {
  auto folder = volume_upkeep::record_volume_root(o, o, o) / "clips";
  if (auto made = transfers::make_folder(*o.files, folder); !made)
    return std::unexpected(fmt::format("cannot create {}: {}", folder.string(), made.error()));
  return folder;
}

ovist_runtime::Task<CommandResult<jobs::Job>> queue_cut(Orchestrator& o, pl::Clip clip, jobs::CutPrecision precision,
                                                        std::optional<Recut> recut) {
  // Opened first, so that a session without a usable index is refused with nothing stored.
  auto index = co_await open_segment_store(o, o, clip.session_id);
  if (!index) co_return std::unexpected(std::move(index.error()));
  // Leased before the store suspends, so that the segments are held while the job is written; if
  // storing fails, the lease ends with this call.
  auto lease = (*index)->lease(clip.range.start, clip.range.end);
  auto job = co_await store_cut_job(o, clip, precision, recut);
  if (!job) co_return job;
  // The answer is the job as it was queued, even if the cut has started or failed by the time this
  // returns.
  co_await enqueue(o, clip, *job, std::move(*index), std::move(lease), precision);
  co_return job;
}

// create_clip takes any error from here to mean that nothing was stored, and then stores the clip
// itself. So no error may be returned once the commit has succeeded.
ovist_runtime::Task<CommandResult<void>> queue_new_clip(Orchestrator& o, const pl::Clip& clip,
                                                        jobs::CutPrecision precision) {
  auto index = co_await open_segment_store(o, o, clip.session_id);
  if (!index) co_return std::unexpected(std::move(index.error()));
  auto lease = (*index)->lease(clip.range.start, clip.range.end);
  auto job = new_cut_job(clip, precision);
  std::vector<pl::MuteRange> open;
  // A mute range still open belongs to the running capture, so it is handed over for the commit;
  // without a capture the list stays empty.
  if (const auto* record = capture::find_capture(o, clip.session_id)) open = mute::open_range_snapshot(*record);
  auto stored = co_await library::clips::insert_clip_with_cut(o.library, clip, std::move(open), job);
  if (!stored) co_return std::unexpected(commands::errors::from_library(stored.error()));
  // The clip is announced before the mute ranges and the job that refer to it.
  publish_event(o, DaemonEvent(DaemonEventKinds::ClipCreated{clip}));
  if (*stored)
    publish_event(o, DaemonEvent(DaemonEventKinds::MuteRangesChanged{std::move((*stored)->target),
                                                                    std::move((*stored)->ranges)}));
  publish_event(o, DaemonEvent(DaemonEventKinds::JobUpdated{job}));
  co_await enqueue(o, clip, job, std::move(*index), std::move(lease), precision);
  co_return CommandResult<void>{};
}

ovist_runtime::Task<CommandResult<jobs::Job>> queue_cut_from_clip(Orchestrator& o, pl::Clip clip,
                                                                  std::filesystem::path file, MediaTime clip_start,
                                                                  jobs::CutPrecision precision,
                                                                  std::optional<Recut> recut) {
  // Checked before the job is stored, so that a missing folder leaves no job or pending re-cut
  // behind.
  auto folder = clips_folder(o);
  if (!folder) co_return std::unexpected(CommandError::internal(folder.error()));
  auto stored = co_await store_cut_job(o, clip, precision, recut);
  if (!stored) co_return stored;
  auto job = std::move(*stored);
  OVIST_LOG_INFO(kTarget, "cut queued from a clip file", {"clip_id", clip.id.to_string()},
                 {"job_id", job.id.to_string()}, {"length_ms", (clip.range.end.value - clip.range.start.value) / 1000});
  media::JobRequest work;
  work.spec = job.spec;
  // A copy, since `file` is moved into the media job below.
  work.inputs = {file};
  work.output = output_path(*folder, clip.id, job.id);
  work.duration = MediaTime{clip.range.end.value - clip.range.start.value};
  // The range stays on the session's timeline and `clip_start` places the file on it: with a file
  // beginning at 60 s, a range of 65 to 75 s lies 5 to 15 s into it.
  work.job = media::MediaJob(media::MediaJobs::CutFromFile{std::move(file), clip_start, clip.range, precision,
                                                            work.output});
  // This cut never enters `pending_cuts`, and it reads no segments, hence the empty lease list.
  spawn_job(o, o, job, std::move(work), ClipJobKind::cut, JobTarget(clip.id), {});
  co_return job;
}

ovist_runtime::Task<void> start_cut_when_recorded(Orchestrator& o, ovist_protocol::SessionId session) {
  const auto* record = capture::find_capture(o, session);
  const bool live = record != nullptr;
  // A live capture without an index counts as nothing sealed, so its cuts go on waiting.
  const MediaTime sealed = live && record->index ? record->index->sealed_until() : MediaTime{0};

  PendingCuts selected;
  PendingCuts kept;
  for (auto& cut : std::exchange(o.pending_cuts, {})) {
    const bool mine = cut.session_id == session;
    // A range ending exactly at the sealed end is covered. With 28 s sealed, a cut ending at 28 s
    // starts and one ending at 30 s waits. Once the session is over all its cuts are taken, as no
    // more segments will come.
    if (mine && (!live || cut.range.end.value <= sealed.value)) selected.push_back(std::move(cut));
    else kept.push_back(std::move(cut));
  }
  // Back before the first suspension: a cut queued meanwhile is appended to these.
  o.pending_cuts = std::move(kept);

  for (auto& cut : selected) {
    if (live) {
      // Copied first: `cut` is moved in the same call, and the order in which arguments are
      // evaluated is not fixed.
      const auto range = cut.range;
      co_await start_one(o, std::move(cut), range);
      continue;
    }
    // A window that cannot be read is treated like a missing one: the cut fails.
    auto window = co_await library::sessions::live_window(o.library, session);
    std::optional<pl::MediaRange> range;
    if (window && *window) {
      // Trims the end to what was sealed. A range of 60 to 90 s with 80 s sealed becomes 60 to 80
      // s; with 55 s sealed nothing is left and the cut fails.
      const MediaTime end{std::min(cut.range.end.value, (*window)->sealed_until.value)};
      if (cut.range.start.value < end.value) range = pl::MediaRange{cut.range.start, end};
    }
    if (range) {
      co_await start_one(o, std::move(cut), *range);
      continue;
    }
    std::string reason(kSessionEnded);
    co_await fail_cut(o, o, cut.job, cut.clip_id, std::move(reason));
    // Gives the segments up now; `selected` would otherwise hold them until the remaining cuts are
    // dealt with.
    cut.lease = ovist_engine::index::SegmentLease(nullptr, 0, {});
  }
}

ovist_runtime::Task<void> fail_cut(OrchestratorServices& services, ClipJobState& clip_jobs, jobs::Job job,
                                   ovist_protocol::ClipId clip, std::string reason) {
  // Read before `job` is moved away; the clip side needs it to tell a re-cut from a first cut.
  const auto id = job.id;
  jobs::JobState failed(jobs::JobStateKinds::Failed{reason});
  co_await persist_job_state(services, std::move(job), std::move(failed));
  co_await fail_cut_clip(services, clip_jobs, id, clip, std::move(reason));
}

ovist_runtime::Task<void> fail_cut_clip(OrchestratorServices& services, ClipJobState& clip_jobs,
                                        ovist_protocol::JobId job, ovist_protocol::ClipId clip, std::string reason) {
  // Taking the entry out makes the rollback happen once. A second call for the same job would find
  // none and mark the clip failed, so call this once per job.
  auto earlier = clip_jobs.recuts.extract(job);
  if (!earlier) {
    pl::ClipState failed(pl::ClipFailed{std::move(reason)});
    co_await set_clip_state(services, clip, std::move(failed));
    co_return;
  }
  // A re-cut that did not make it: the clip keeps its earlier range, state and file.
  auto before = std::move(earlier.mapped());
  auto stored = co_await library::clips::update_clip_media(services.library, before);
  // No event on this path, as the stored clip did not change.
  if (!stored) {
    OVIST_LOG_ERROR(kTarget, "cannot persist clip state", {"clip_id", clip.to_string()},
                    {"err", stored.error().message()});
    co_return;
  }
  // `before` dates from when the re-cut was queued, so the event carries the record the library
  // holds now; if it cannot be read, `before` is announced.
  auto reread = co_await library::clips::get_clip(services.library, clip);
  if (reread && *reread) before = std::move((*reread)->clip);
  publish_event(services, DaemonEvent(DaemonEventKinds::ClipUpdated{std::move(before)}));
}

// Nothing is returned for a cut that has started or never waited. The other cuts keep their order.
std::optional<PendingCut> take_pending_cut(ClipJobState& clip_jobs, const ovist_protocol::JobId& job) {
  auto& cuts = clip_jobs.pending_cuts;
  const auto it = std::find_if(cuts.begin(), cuts.end(), [&](const PendingCut& c) { return c.job.id == job; });
  if (it == cuts.end()) return std::nullopt;
  PendingCut taken = std::move(*it);
  cuts.erase(it);
  return taken;
}

ovist_runtime::Task<CommandResult<jobs::Job>> queue_thumbnail(Orchestrator& o, pl::Clip clip,
                                                              std::filesystem::path file, jobs::ThumbnailPick pick) {
  jobs::JobSpec spec(jobs::JobSpecKinds::PickThumbnail{clip.id, std::move(pick)});
  auto inserted = co_await insert_thumbnail_job(o, o, o, clip, spec);
  if (!inserted) co_return std::unexpected(std::move(inserted.error()));
  // Only the job is moved out; `inserted->output` is still read below.
  auto job = std::move(inserted->job);

  // The folder two levels above the file holds the clips folder; a file with fewer ancestors
  // (directly in a root) has no derivative folder.
  const auto derivative_folder =
      derivatives::clip_folder_of_file(file, clip.id).value_or(std::filesystem::path{});
  const MediaTime duration{clip.range.end.value - clip.range.start.value};
  media::JobRequest work;
  work.spec = job.spec;
  // `file` is copied here and again for the derivative input, so it must not be moved in between.
  work.inputs = {file};
  work.output = inserted->output;
  work.duration = duration;
  work.job = media::MediaJob(media::MediaJobs::MakeDerivative{
      derivative_folder, media::DerivativeInput{media::DerivativeInput::Clip{file, inserted->output, duration}},
      job.spec});
  spawn_job(o, o, job, std::move(work), ClipJobKind::thumbnail, JobTarget(clip.id), {});
  co_return job;
}

}  // namespace ovist_recorder::orchestrator::clips
