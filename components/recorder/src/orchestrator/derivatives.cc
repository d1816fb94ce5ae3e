// Derivative scheduling: the start step, clip derivative queueing and requeueing, and applying
// a finished run's output.
#include "recorder/orchestrator/derivatives.h"

#include <fmt/format.h>

#include <system_error>

#include "protocol/jobs/peaks_spec.h"
#include "recorder/orchestrator/status.h"
#include "runtime/log.h"

namespace ovist_recorder::orchestrator::derivatives {
namespace {

namespace jobs = ovist_protocol::jobs;
namespace pl = ovist_protocol::library;
using ovist_protocol::MediaTime;

constexpr std::string_view kTarget = "ovist_recorder::orchestrator::derivatives";

// The clip queue is emptied before the session queue is touched, and within a queue the oldest job
// goes first. A job handed out is gone from the queues, so find_by_key and the erase in
// forget_owner no longer see it.
std::optional<DerivativeJob> pop_next(DerivativeQueues& q) {
  for (auto* queue : {&q.clips, &q.sessions}) {
    if (queue->empty()) continue;
    auto job = std::move(queue->front());
    queue->pop_front();
    return job;
  }
  return std::nullopt;
}

// Does not throw: a path that cannot be read gives false, and start_derivative then drops the job
// as if the file had left.
bool file_exists(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(p, ec);
}

jobs::FilmstripSpec strip_spec() {
  return jobs::FilmstripSpec{MediaTime{500'000}, 90, 10, 10, 70, jobs::FilmstripLevel::strip};
}
jobs::FilmstripSpec storyboard_spec() {
  return jobs::FilmstripSpec{MediaTime{1'000'000}, 180, 5, 5, 82, jobs::FilmstripLevel::storyboard};
}

}  // namespace

// An owner is either a session or a clip, which is why the second line uses the clip pointer
// without testing it. A third kind of owner would need its own branch before that line.
std::string owner_text(const jobs::DerivativeOwner& owner) {
  if (const auto* s = owner.get<jobs::DerivativeOwner::Session>()) return "session " + s->session_id.to_string();
  return "clip " + owner.get<jobs::DerivativeOwner::Clip>()->clip_id.to_string();
}

// The switch has no default, so a compiler that checks enum switches can point out a new kind. The
// return after it covers a value outside the listed ones, where the function would otherwise end
// without a result.
std::string_view kind_name(jobs::DerivativeKind kind) {
  switch (kind) {
    case jobs::DerivativeKind::filmstrip: return "filmstrip";
    case jobs::DerivativeKind::peaks: return "peaks";
    case jobs::DerivativeKind::storyboard: return "storyboard";
    case jobs::DerivativeKind::poster: return "poster";
  }
  return "filmstrip";
}

// Goes two levels up from the file and down into the derivatives tree: /lib/clips/a.mp4 gives
// /lib/derivatives/clips/<id>. A path too short for that gives nullopt: "a.mp4" has no parent,
// "clips/a.mp4" has no folder above its parent, and the parent of "/a.mp4" is the root, which is
// its own parent.
std::optional<std::filesystem::path> clip_folder(const std::filesystem::path& file, const ovist_protocol::ClipId& clip) {
  const auto dir = file.parent_path();
  if (dir.empty() || dir == file) return std::nullopt;
  const auto root = dir.parent_path();
  if (root.empty() || root == dir) return std::nullopt;
  return root / "derivatives" / "clips" / clip.to_string();
}

// One run at a time: it returns at once while the running entry is set. A finished or dropped run
// must therefore be cleared before this is called, or the queues stand still.
void start_derivative(Orchestrator& state) {
  auto& q = state.derivatives;
  if (q.running) return;
  for (;;) {
    auto job = pop_next(q);
    if (!job) return;
    // Looked at just before the run, since the file may have left while the job waited. The loop
    // then tries the next job, so one missing file does not hold up the rest.
    if (job->source_file && !file_exists(*job->source_file)) {
      OVIST_LOG_DEBUG(kTarget, "the clip file left before its derivatives were made", {"owner", owner_text(job->owner)});
      continue;
    }
    // The number goes into the task and into the running entry, so a completion message can be
    // compared with the run that is on now.
    const auto ticket = ++q.run_count;
    const auto kind = derivative_kind(job->spec);
    if (const auto* clip = job->owner.get<jobs::DerivativeOwner::Clip>()) {
      OVIST_LOG_INFO(kTarget, "clip derivative started", {"clip_id", clip->clip_id.to_string()},
                     {"kind", kind_name(kind)});
    } else {
      OVIST_LOG_TRACE(kTarget, "session derivative started",
                      {"session_id", job->owner.get<jobs::DerivativeOwner::Session>()->session_id.to_string()},
                      {"kind", kind_name(kind)});
    }
    // Copied first, because the job is moved into the task on the next line and forget_owner later
    // needs the owner to find the run.
    auto owner = job->owner;
    auto task = ovist_runtime::spawn(state.executor, run_task(std::move(*job), state.backend, state.inbox, ticket, kind));
    q.running = RunningDerivative{std::chrono::steady_clock::now(), std::move(task), ticket, std::move(owner), kind};
    return;
  }
}

// Queues three jobs in a fixed order: strip, storyboard, peaks. Jobs of the same clip that already
// wait are not replaced; after_clip_change clears them first.
void start_clip_derivatives(Orchestrator& state, const pl::Clip& clip, const std::filesystem::path& file) {
  auto folder = clip_folder(file, clip.id);
  if (!folder) {
    OVIST_LOG_WARN(kTarget, "no folder for clip derivatives", {"clip_id", clip.id.to_string()});
    return;
  }
  const jobs::DerivativeOwner owner{jobs::DerivativeOwner::Clip{clip.id}};
  const pl::MediaSource source{pl::ClipSource{clip.id}};
  // End minus start of the range: 4'000'000 to 9'000'000 gives 5'000'000.
  const MediaTime duration{clip.range.end.value - clip.range.start.value};
  // Each job gets its own copy of the owner, file and folder, so it stays valid after the clip
  // passed in is gone or changed.
  auto queue = [&](jobs::JobSpec spec) {
    state.derivatives.clips.push_back(DerivativeJob{std::move(spec), owner, file, *folder, duration});
  };
  queue(jobs::JobSpec(jobs::JobSpecKinds::Filmstrip{source, strip_spec()}));
  queue(jobs::JobSpec(jobs::JobSpecKinds::Filmstrip{source, storyboard_spec()}));
  queue(jobs::JobSpec(jobs::JobSpecKinds::Peaks{source, jobs::PeaksSpec::default_spec()}));
  start_derivative(state);
}

// Removes the owner's waiting jobs from both queues and aborts its run. Gives true if there was
// any of either. No other job is started here, so the caller must follow with a start step or the
// freed place stays empty.
bool forget_owner(Orchestrator& state, const jobs::DerivativeOwner& owner) {
  auto& q = state.derivatives;
  bool had = false;
  for (auto* queue : {&q.clips, &q.sessions}) {
    const auto before = queue->size();
    std::erase_if(*queue, [&](const DerivativeJob& j) { return j.owner == owner; });
    had = had || queue->size() != before;
  }
  if (q.running && q.running->owner == owner) {
    // Aborted before the entry is reset, since the entry holds the task handle. A completion
    // message that was already sent still carries the old ticket, which differs from that of any
    // later run.
    q.running->task.abort();
    q.running.reset();
    had = true;
  }
  return had;
}

// Work that was waiting or running is dropped and queued anew for the changed clip and file. A
// clip with nothing pending is not made again; the call then only gives other jobs a chance to
// start.
void after_clip_change(Orchestrator& state, const pl::Clip& clip, const std::filesystem::path& file) {
  if (forget_owner(state, jobs::DerivativeOwner{jobs::DerivativeOwner::Clip{clip.id}}))
    start_clip_derivatives(state, clip, file);
  else
    start_derivative(state);
}

// Announces a finished output and tells the caller what to do next through the result; monostate
// means nothing follows. Only a session's strips and peaks lead to a follow-up, so clip owners are
// dealt with first and return early.
DerivativeFollowUp apply_outcome(Orchestrator& state, const jobs::DerivativeOwner& owner, jobs::DerivativeKind kind,
                                 const media::DerivativeOutput& output) {
  namespace out = media;
  using Updated = ovist_protocol::status::DaemonEventKinds::DerivativesUpdated;
  auto announce = [&](std::optional<MediaTime> until) {
    publish_event(state, ovist_protocol::status::DaemonEvent(Updated{owner, kind, until}));
  };
  const auto* session = owner.get<jobs::DerivativeOwner::Session>();
  if (!session) {
    // Peaks without a single file mean there is nothing to show, so no event goes out. Any other
    // clip output is announced, without a time.
    if (const auto* peaks = std::get_if<out::DerivativeOutputs::Peaks>(&output); peaks && peaks->files.empty())
      return std::monostate{};
    announce(std::nullopt);
    return std::monostate{};
  }
  const auto& id = session->session_id;
  if (const auto* strip = std::get_if<out::DerivativeOutputs::SegmentFilmstrip>(&output)) {
    std::optional<MediaTime> until;
    // The hook is optional and may give no time. If it gives 4'000'000 for a strip that ends at
    // 6'000'000, the event says 4'000'000; with no hook or no time it says 6'000'000.
    if (state.record_strip) until = state.record_strip(id, strip->level, strip->strip);
    announce(until.value_or(strip->strip.range.end));
    // A storyboard is recorded and announced like a strip but leads to no follow-up.
    if (strip->level == jobs::FilmstripLevel::strip) return FollowUps::StripSealed{id, strip->strip.seq};
    return std::monostate{};
  }
  if (const auto* peaks = std::get_if<out::DerivativeOutputs::Peaks>(&output)) {
    if (peaks->files.empty()) return std::monostate{};
    const auto& first = peaks->files.front();
    // A rate of zero is taken as 1, which avoids a division by zero.
    const std::uint64_t pps = first.pixels_per_second == 0 ? 1 : first.pixels_per_second;
    // Turns a length in pixels into media time: 250 pixels at 100 per second give 250 * 1'000'000
    // / 100 = 2'500'000. Only the first file is used.
    const MediaTime until{static_cast<std::int64_t>(first.length * 1'000'000 / pps)};
    announce(until);
    return FollowUps::PeaksGrew{id, until};
  }
  if (std::holds_alternative<out::DerivativeOutputs::Poster>(output)) {
    announce(std::nullopt);
    return std::monostate{};
  }
  // Reached when a session run gives an output of none of the kinds above. It is logged and not
  // announced.
  OVIST_LOG_WARN(kTarget, "unexpected derivative outcome", {"owner", owner_text(owner)},
                 {"outcome", media::debug_form(media::JobOutput(output))});
  return std::monostate{};
}

// Searches waiting jobs only, clips before sessions. The result points into a queue and is good
// only until that queue changes.
const DerivativeJob* find_by_key(const DerivativeQueues& queues, const jobs::DerivativeOwner& owner) {
  for (const auto* queue : {&queues.clips, &queues.sessions})
    for (const auto& job : *queue)
      if (job.owner == owner) return &job;
  return nullptr;
}

// Owns the job by value for the whole run, then reports through the inbox instead of changing the
// orchestrator's state from the task. The outcome is passed on as it is, so a failure is reported
// the same way as a result.
ovist_runtime::Task<void> run_task(DerivativeJob job, std::shared_ptr<media::MediaBackend> backend,
                                   ovist_runtime::mpsc::Sender<OrchestratorMessage> inbox, std::uint64_t ticket,
                                   jobs::DerivativeKind kind) {
  media::JobRequest request;
  request.job_id = ovist_protocol::JobId::generate();
  request.spec = job.spec;
  if (job.source_file) request.inputs.push_back(*job.source_file);
  request.output = job.output_dir;
  request.duration = job.duration;
  // Only a job with an index gets an explicit media job. One made from a clip's file is described
  // by its spec, inputs and output alone.
  if (job.index)
    request.job = media::MediaJob(
        media::MediaJobs::MakeDerivative{job.output_dir, media::DerivativeInput{media::DerivativeInput::Session{job.index}}, job.spec});
  media::ProgressReporter ignore = [](float) {};
  auto outcome = co_await backend->run_job(std::move(request), std::move(ignore));
  OrchestratorMessage done{messages::DerivativeDone{std::move(outcome), ticket, job.owner, kind}};
  (void)co_await inbox.send(std::move(done));
}

}  // namespace ovist_recorder::orchestrator::derivatives
