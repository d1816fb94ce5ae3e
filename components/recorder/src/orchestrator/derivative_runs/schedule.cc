// Derivative scheduling: the start step, clip derivative queueing and requeueing, forgetting an
// owner's work, and the run of one job on the backend.
#include "orchestrator/derivative_runs/runs.h"

#include <algorithm>
#include <system_error>

#include "protocol/json.h"
#include "recorder/derivatives/folders.h"
#include "recorder/fs/path_compare.h"
#include "runtime/log.h"
#include "orchestrator/derivative_runs/log_target.h"
#include "orchestrator/removals/removals.h"

namespace ovist_recorder::orchestrator::derivative_runs {
namespace {

namespace jobs = ovist_protocol::jobs;
namespace pl = ovist_protocol::library;
using ovist_protocol::MediaTime;

// Clip jobs go before session jobs, and each queue is served from its front. With clips [A] and
// sessions [S1, S2] the order is A, S1, S2; a clip job queued while S1 runs still goes before S2.
// The job leaves its queue here, so from then on only the running entry tells of it. Gives nullopt
// when both queues are empty.
std::optional<DerivativeJob> pop_next(DerivativeQueues& q) {
  for (auto* queue : {&q.clips, &q.sessions}) {
    if (queue->empty()) continue;
    auto job = std::move(queue->front());
    queue->pop_front();
    return job;
  }
  return std::nullopt;
}

// The error_code overload keeps a filesystem error from throwing. A path that cannot be checked,
// or that names a folder, counts as no file.
bool file_exists(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);
}

// A cut spawned and not yet finished: derivative work waits until none is left, so a saved clip
// shares neither the blocking pool nor the disk with a derivative that started after it.
bool cut_in_flight(const ClipJobState& clip_jobs) {
  // An entry blocks by its kind alone, so a cut holds derivative work back until it is taken out
  // of the map.
  return std::any_of(clip_jobs.jobs.begin(), clip_jobs.jobs.end(),
                     [](const auto& entry) { return entry.second.kind == clips::ClipJobKind::cut; });
}

}  // namespace

std::string owner_text(const jobs::DerivativeOwner& owner) { return ovist_protocol::json::debug_form(owner); }

std::string kind_name(jobs::DerivativeKind kind) { return ovist_protocol::json::debug_form(kind); }

// Starts at most one job, and does nothing while a run is on, a forgotten run is still ending, or
// a cut is in flight. It may be called after any change, but nothing here waits or retries:
// whoever ends one of those conditions has to call it again, as dropped_run_ended does.
void start_derivative(OrchestratorServices& services, ClipJobState& clip_jobs, DerivativeState& derivative_state) {
  auto& q = derivative_state.derivatives;
  if (q.running || q.ending || cut_in_flight(clip_jobs)) return;
  for (;;) {
    auto job = pop_next(q);
    if (!job) return;
    // Checked at the start and not only when queued, because the file can be moved or deleted
    // while the job waits. A job without a source file, such as a session's, passes. A dropped job
    // does not end the step: the loop goes on to the next one.
    if (job->source_file && !file_exists(*job->source_file)) {
      OVIST_LOG_DEBUG(kTarget, "the clip file left before its derivatives were made", {"owner", owner_text(job->owner)});
      continue;
    }
    // Each start takes a new number, so a completion message can be matched to the run that sent
    // it even when two runs share owner and kind.
    const auto ticket = ++q.run_count;
    const auto kind = derivative_kind(job->spec);
    if (const auto* clip = job->owner.get<jobs::DerivativeOwner::Clip>()) {
      OVIST_LOG_INFO(kTarget, "clip derivative started", {"clip_id", ovist_protocol::json::debug_form(clip->clip_id)},
                     {"kind", kind_name(kind)});
    } else {
      OVIST_LOG_TRACE(kTarget, "session derivative started",
                      {"session_id", ovist_protocol::json::debug_form(job->owner.get<jobs::DerivativeOwner::Session>()->session_id)},
                      {"kind", kind_name(kind)});
    }
    // Copied before the job is moved into the task. forget_owner compares the owner later, and
    // remove_folder_once_unwritten needs the output folder to know where the run writes.
    auto owner = job->owner;
    auto output_dir = job->output_dir;
    // The flag is shared between the task's request and the running entry, so forget_owner can set
    // it while the backend is at work.
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    auto task = ovist_runtime::spawn(services.executor, run_task(std::move(*job), services.backend, services.files,
                                                                 services.inbox, ticket, kind, cancel));
    q.running = RunningDerivative{std::chrono::steady_clock::now(), std::move(task), ticket, std::move(owner), kind,
                                  std::move(output_dir), std::move(cancel)};
    return;
  }
}

// Adds the clip's jobs to the queue that is served first. It does not look for jobs of the same
// clip that are already waiting, so a caller that wants them replaced calls forget_owner first.
void start_clip_derivatives(OrchestratorServices& services, ClipJobState& clip_jobs, DerivativeState& derivative_state,
                            const pl::Clip& clip, const std::filesystem::path& file) {
  auto folder = derivatives::clip_folder_of_file(file, clip.id);
  if (!folder) {
    OVIST_LOG_WARN(kTarget, "no folder for clip derivatives", {"clip_id", clip.id.to_string()});
    return;
  }
  const jobs::DerivativeOwner owner{jobs::DerivativeOwner::Clip{clip.id}};
  // The length of the clip's range, not its end: a range from 2'000'000 to 7'000'000 gives
  // 5'000'000.
  const MediaTime duration{clip.range.end.value - clip.range.start.value};
  for (auto& spec : derivatives::clip_specs(clip.id))
    derivative_state.derivatives.clips.push_back(DerivativeJob{std::move(spec), owner, file, *folder, duration});
  // Called once all specs are queued, so at most the first of them starts now and the others wait
  // for later start steps.
  start_derivative(services, clip_jobs, derivative_state);
}

// Drops the owner's queued jobs and moves its running job to the ending slot. The result tells
// whether there was anything to drop, which after_clip_change uses to decide on queueing again. It
// starts nothing itself, so the caller follows with a start step.
bool forget_owner(DerivativeState& derivative_state, const jobs::DerivativeOwner& owner) {
  auto& q = derivative_state.derivatives;
  bool had = false;
  for (auto* queue : {&q.clips, &q.sessions}) {
    const auto before = queue->size();
    std::erase_if(*queue, [&](const DerivativeJob& j) { return j.owner == owner; });
    had = had || queue->size() != before;
  }
  if (q.running && q.running->owner == owner) {
    // Not aborted: its work would go on writing after the task is gone. It is asked to stop,
    // and what waits on its folder waits for its end.
    q.running->cancel->store(true);
    // This cannot overwrite an earlier ending run: start_derivative starts nothing while the slot
    // is taken, so a running and an ending run never exist together. The task and its folder move
    // along, and the list of waiting removals begins empty.
    q.ending = EndingDerivative{q.running->ticket, std::move(q.running->task), std::move(q.running->output_dir), {}};
    q.running.reset();
    had = true;
  }
  return had;
}

// Removes the folder now, or parks the removal on the ending run when that run writes beneath it.
// Only the ending slot is looked at, so forget_owner has to come first: a run that is still the
// running one is not waited for.
void remove_folder_once_unwritten(OrchestratorServices& services, DerivativeState& derivative_state,
                                  TransferState& transfer_state, std::filesystem::path folder,
                                  std::function<void(const std::string&)> on_failure) {
  auto& q = derivative_state.derivatives;
  if (q.ending && ::ovist_recorder::fs::lies_under(q.ending->output_dir, folder)) {
    q.ending->removals.push_back(FolderRemoval{std::move(folder), std::move(on_failure)});
    return;
  }
  removals::remove_folder_later(services, transfer_state, std::move(folder), std::move(on_failure));
}

// Handles the completion of a run that forget_owner dropped. With ticket 4 in the ending slot, a
// message with ticket 4 is taken and gives true; one with ticket 5 changes nothing and gives
// false, which leaves it to the caller.
bool dropped_run_ended(OrchestratorServices& services, ClipJobState& clip_jobs, DerivativeState& derivative_state,
                       TransferState& transfer_state, std::uint64_t ticket) {
  auto& q = derivative_state.derivatives;
  if (!q.ending || q.ending->ticket != ticket) return false;
  // Taken out and the slot cleared before the start step below, which would return at once while
  // the slot is set. The parked removals are then handed on from the local copy.
  auto ended = std::move(*q.ending);
  q.ending.reset();
  for (auto& removal : ended.removals)
    removals::remove_folder_later(services, transfer_state, std::move(removal.folder), std::move(removal.on_failure));
  start_derivative(services, clip_jobs, derivative_state);
  return true;
}

// Queues the clip's derivatives again only when some were waiting or being made, since those were
// meant for the earlier file or range. A clip without pending work gets just the start step. If
// its job was running, the new jobs wait until that run has ended.
void after_clip_change(OrchestratorServices& services, ClipJobState& clip_jobs, DerivativeState& derivative_state,
                       const pl::Clip& clip, const std::filesystem::path& file) {
  if (forget_owner(derivative_state, jobs::DerivativeOwner{jobs::DerivativeOwner::Clip{clip.id}}))
    start_clip_derivatives(services, clip_jobs, derivative_state, clip, file);
  else
    start_derivative(services, clip_jobs, derivative_state);
}

// Gives the first waiting job of the owner, clip queue first, or null. The running job is not
// seen, as pop_next took it out. The pointer leads into the queue, so it must not be kept across a
// change to that queue.
const DerivativeJob* find_by_key(const DerivativeQueues& queues, const jobs::DerivativeOwner& owner) {
  for (const auto* queue : {&queues.clips, &queues.sessions})
    for (const auto& job : *queue)
      if (job.owner == owner) return &job;
  return nullptr;
}

// Whether source_file is set decides the kind of input; the owner is not consulted. A job without
// a file is expected to carry its index.
media::JobRequest job_request(const DerivativeJob& job) {
  media::JobRequest request;
  request.job_id = ovist_protocol::JobId::generate();
  request.spec = job.spec;
  if (job.source_file) request.inputs.push_back(*job.source_file);
  request.output = job.output_dir;
  request.duration = job.duration;
  // A clip derivative reads the clip's file; a session derivative its segment from the index.
  media::DerivativeInput input{media::DerivativeInput::Session{job.index}};
  if (job.source_file) input = media::DerivativeInput{media::DerivativeInput::Clip{*job.source_file, {}, job.duration}};
  request.job = media::MediaJob(media::MediaJobs::MakeDerivative{job.output_dir, std::move(input), job.spec});
  return request;
}

// The job is taken by value, so the coroutine owns it across the awaits. The task does not touch
// the derivative state: its end is told by a message with the outcome, good or bad, and the ticket
// it was started with.
ovist_runtime::Task<void> run_task(DerivativeJob job, std::shared_ptr<media::MediaBackend> backend,
                                   std::shared_ptr<ovist_runtime::files::FileOps> files,
                                   ovist_runtime::mpsc::Sender<OrchestratorMessage> inbox, std::uint64_t ticket,
                                   jobs::DerivativeKind kind, std::shared_ptr<std::atomic<bool>> cancel) {
  auto request = job_request(job);
  request.files = std::move(files);
  // The backend gets the same flag that the running entry holds, which is how a request to stop
  // reaches the work.
  request.cancel = std::move(cancel);
  // Progress of derivatives is dropped; only the end of the run is reported.
  media::ProgressReporter ignore = [](float) {};
  auto outcome = co_await backend->run_job(std::move(request), std::move(ignore));
  OrchestratorMessage done{messages::DerivativeDone{std::move(outcome), ticket, job.owner, kind}};
  (void)co_await inbox.send(std::move(done));
}

}  // namespace ovist_recorder::orchestrator::derivative_runs
