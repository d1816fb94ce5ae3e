// The end of a clip job: its entry out of the table, its state stored, its output applied.
#include "orchestrator/clips/job_ended.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <system_error>

#include "protocol/library/thumbnail_focus.h"
#include "protocol/quantities.h"
#include "protocol/status/daemon_event.h"
#include "protocol/text/utf8.h"
#include "recorder/commands/command_errors.h"
#include "recorder/library/clips.h"
#include "recorder/library/jobs.h"
#include "recorder/library/sessions.h"
#include "runtime/log.h"
#include "runtime/time.h"
#include "orchestrator/clips/cut_queue.h"
#include "orchestrator/clips/download_folders.h"
#include "orchestrator/clips/export_leftovers.h"
#include "orchestrator/clips/job_creation.h"
#include "orchestrator/clips/labels.h"
#include "orchestrator/clips/log_target.h"
#include "orchestrator/clips/whole_ms.h"
#include "orchestrator/derivative_runs/runs.h"
#include "orchestrator/removals/remove_file.h"
#include "orchestrator/state.h"
#include "orchestrator/status.h"
#include "orchestrator/uploads/queue.h"
#include "orchestrator/volume_upkeep/record_volume.h"

namespace ovist_recorder::orchestrator::clips {
namespace {

namespace jobs = ovist_protocol::jobs;
namespace pl = ovist_protocol::library;
namespace games = ovist_protocol::games;
using ovist_protocol::MediaTime;
using ovist_protocol::api::CommandError;
using ovist_protocol::status::DaemonEvent;
using ovist_protocol::status::DaemonEventKinds;

constexpr std::string_view kWrongKind = "backend returned output of the wrong kind";

// The file an output names, when it has one.
std::optional<std::filesystem::path> file_of(const media::JobOutput& output) {
  if (const auto* c = std::get_if<media::JobOutputs::Cut>(&output)) return c->path;
  if (const auto* t = std::get_if<media::JobOutputs::Thumbnail>(&output)) return t->path;
  if (const auto* e = std::get_if<media::JobOutputs::Export>(&output)) return e->path;
  return std::nullopt;
}

std::optional<ovist_protocol::ClipId> clip_of(const ClipJobEntry& entry) {
  if (entry.kind == ClipJobKind::export_ || !entry.target) return std::nullopt;
  if (const auto* clip = std::get_if<ovist_protocol::ClipId>(&*entry.target)) return *clip;
  return std::nullopt;
}

// A job's output as text: bytes of the path that are no UTF-8 read as U+FFFD, so that the
// stored state and the event stay text a client can read.
jobs::JobState done(const std::filesystem::path& path) {
  return jobs::JobState(jobs::JobStateKinds::Done{ovist_protocol::text::lossy_utf8(path.native())});
}
jobs::JobState failed(std::string text) { return jobs::JobState(jobs::JobStateKinds::Failed{std::move(text)}); }

void log_failure(const ClipJobEntry& entry, const std::optional<ovist_protocol::ClipId>& clip, std::int64_t waited,
                 std::int64_t took, std::string_view error) {
  const auto id = entry.job.id.to_string();
  const auto kind = job_kind_name(entry.kind);
  if (clip)
    OVIST_LOG_WARN(kTarget, "job failed", {"job_id", id}, {"job", kind}, {"clip_id", clip->to_string()},
                   {"waited_ms", waited}, {"took_ms", took}, {"error", error});
  else
    OVIST_LOG_WARN(kTarget, "job failed", {"job_id", id}, {"job", kind}, {"waited_ms", waited}, {"took_ms", took},
                   {"error", error});
}

void log_wrong_kind(const ClipJobEntry& entry, const std::optional<ovist_protocol::ClipId>& clip) {
  const auto id = entry.job.id.to_string();
  const auto kind = job_kind_name(entry.kind);
  if (clip)
    OVIST_LOG_WARN(kTarget, "job failed", {"job_id", id}, {"job", kind}, {"clip_id", clip->to_string()},
                   {"error", kWrongKind});
  else
    OVIST_LOG_WARN(kTarget, "job failed", {"job_id", id}, {"job", kind}, {"error", kWrongKind});
}

// Stores the picked or made image as the clip's thumbnail; gives the failure text when the
// thumbnail could not be applied.
ovist_runtime::Task<std::optional<std::string>> apply_thumbnail(OrchestratorServices& services,
                                                                TransferState& transfer_state,
                                                                ovist_protocol::ClipId clip_id,
                                                                std::filesystem::path path) {
  auto row = co_await library::clips::get_clip(services.library, clip_id);
  if (!row) {
    OVIST_LOG_ERROR(kTarget, "cannot load clip", {"clip_id", clip_id.to_string()}, {"err", row.error().message()});
    co_return fmt::format("cannot load clip: {}", row.error().message());
  }
  if (!*row) {
    co_await removals::remove_file(services, transfer_state, path);
    co_return fmt::format("clip {} does not exist", clip_id.to_string());
  }
  // The row naming the new thumbnail is on the disk before it is told, and before the earlier
  // one goes.
  const auto& old = (*row)->thumbnail;
  const bool replaces = old && !old->empty() && old->lexically_normal() != path.lexically_normal();
  auto stored = co_await library::clips::set_clip_thumbnail(services.library, clip_id, path);
  if (!stored) {
    OVIST_LOG_ERROR(kTarget, "cannot persist thumbnail", {"clip_id", clip_id.to_string()},
                    {"err", stored.error().message()});
    co_return fmt::format("cannot persist thumbnail: {}", stored.error().message());
  }
  if (replaces) co_await removals::remove_file(services, transfer_state, *old);
  publish_event(services, DaemonEvent(DaemonEventKinds::ClipUpdated{(*row)->clip}));
  co_return std::nullopt;
}

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// Whether the job's work was given the clip's file when it was made: the clip's thumbnails and
// exports, and export sequences with a piece of the clip.
bool reads_clip_file(const ClipJobEntry& entry, const ovist_protocol::ClipId& clip_id) {
  if (entry.kind == ClipJobKind::cut) return false;
  if (entry.target) {
    if (const auto* clip = std::get_if<ovist_protocol::ClipId>(&*entry.target); clip && *clip == clip_id) return true;
  }
  if (const auto* sequence = entry.job.spec.get<jobs::JobSpecKinds::ExportSequence>()) {
    for (const auto& piece : sequence->pieces) {
      const auto* clip = piece.get<jobs::ExportPieceKinds::Clip>();
      if (clip && clip->clip_id == clip_id) return true;
    }
  }
  return false;
}

// How often a clip's earlier file looks whether the jobs that read it have ended.
constexpr std::chrono::milliseconds kReadersPoll{250};

// Removes `file` once the work of every reader has let go of it: the entry leaves the table
// when its job ends or is cancelled, and the work of an aborted task when its blocking part
// returns. Each reader ends, so the wait does; a recorder stopped meanwhile keeps the file.
ovist_runtime::Task<void> remove_after_readers(std::vector<std::weak_ptr<JobLeases>> readers,
                                               std::shared_ptr<ovist_runtime::files::FileOps> files,
                                               std::filesystem::path file) {
  const auto reading = [&] {
    return std::any_of(readers.begin(), readers.end(), [](const auto& r) { return !r.expired(); });
  };
  while (reading()) co_await ovist_runtime::time::sleep(kReadersPoll);
  OVIST_LOG_INFO(kTarget, "removing a re-cut clip's earlier file", {"path", file.string()});
  if (files) removals::remove_file(*files, file);
}

// A clip cut again: its earlier file goes now, unless jobs made before the cut ended still
// read it; one of those that has not opened it yet would find it gone, so then it goes after
// them.
ovist_runtime::Task<void> retire_clip_file(Orchestrator& o, const ovist_protocol::ClipId& clip_id,
                                           std::filesystem::path file) {
  std::vector<std::weak_ptr<JobLeases>> readers;
  for (const auto& [id, entry] : o.jobs)
    if (entry.leases && reads_clip_file(entry, clip_id)) readers.push_back(entry.leases);
  if (readers.empty()) {
    co_await removals::remove_file(o, o, std::move(file));
    co_return;
  }
  OVIST_LOG_INFO(kTarget, "a re-cut clip's earlier file waits for the jobs that read it",
                 {"clip_id", clip_id.to_string()}, {"path", file.string()}, {"jobs", readers.size()});
  (void)ovist_runtime::spawn(o.executor, remove_after_readers(std::move(readers), o.files, std::move(file)));
}

// Finishing failed: the job and the clip fail with the same text (a re-cut's clip is restored).
ovist_runtime::Task<void> fail_finish(OrchestratorServices& services, ClipJobState& clip_jobs, jobs::Job job,
                                      ovist_protocol::ClipId clip, std::string reason) {
  const auto id = job.id;
  jobs::JobState failed(jobs::JobStateKinds::Failed{reason});
  co_await persist_job_state(services, std::move(job), std::move(failed));
  co_await fail_cut_clip(services, clip_jobs, id, clip, std::move(reason));
}

// The clip's row went while its cut ran: nobody wants the file, and the job is done all the
// same.
ovist_runtime::Task<void> drop_cut(Orchestrator& o, jobs::Job job, const std::filesystem::path& path) {
  co_await removals::remove_file(o, o, path);
  o.recuts.erase(job.id);
  auto finished = done(path);
  co_await persist_job_state(o, std::move(job), std::move(finished));
}

// The index of the event kind that made an automatic clip.
std::optional<std::size_t> made_by(const pl::ClipOrigin& origin) {
  if (const auto* automatic = origin.get<pl::AutoOrigin>()) return automatic->event.index();
  return std::nullopt;
}

}  // namespace

ovist_runtime::Task<void> on_job_done(Orchestrator& state, messages::JobDone report) {
  co_await finish_job(state, std::move(report.completion));
  // Derivative work held back by a cut goes on once the last cut has left the table.
  derivative_runs::start_derivative(state, state, state);
}

ovist_runtime::Task<void> finish_job(Orchestrator& state, JobCompletion completion) {
  auto found = state.jobs.find(completion.job_id);
  if (found == state.jobs.end()) {
    // Cancelled after the task had reported: its output is nobody's.
    if (completion.outcome) {
      if (auto file = file_of(*completion.outcome)) co_await removals::remove_file(state, state, *file);
    }
    co_return;
  }
  ClipJobEntry entry = std::move(found->second);
  state.jobs.erase(found);
  entry.task = {};

  const auto now = MonoClock::now();
  const auto started = entry.started_at.value_or(entry.queued_at);
  const auto took = whole_ms(now - started);
  const auto waited = whole_ms(entry.started_at.value_or(now) - entry.queued_at);
  const auto clip = clip_of(entry);
  const auto id = entry.job.id.to_string();
  if (completion.outcome) {
    if (clip)
      OVIST_LOG_INFO(kTarget, "job finished", {"job_id", id}, {"job", job_kind_name(entry.kind)},
                     {"clip_id", clip->to_string()}, {"waited_ms", waited}, {"took_ms", took});
    else
      OVIST_LOG_INFO(kTarget, "job finished", {"job_id", id}, {"job", job_kind_name(entry.kind)},
                     {"waited_ms", waited}, {"took_ms", took});
  } else {
    log_failure(entry, clip, waited, took, completion.outcome.error().display());
  }
  // The work has ended: the leases go before any library write.
  entry.leases.reset();

  if (!completion.outcome) {
    const auto text = completion.outcome.error().display();
    auto failure = failed(text);
    co_await persist_job_state(state, entry.job, std::move(failure));
    if (entry.kind == ClipJobKind::cut && clip) co_await fail_cut_clip(state, state, entry.job.id, *clip, text);
    co_return;
  }
  auto& output = *completion.outcome;
  if (entry.kind == ClipJobKind::cut && clip) {
    if (auto* cut = std::get_if<media::JobOutputs::Cut>(&output)) {
      auto made = std::move(*cut);
      auto checksum = std::move(completion.checksum);
      co_await finish_cut(state, entry.job, *clip, std::move(made), std::move(checksum));
      co_return;
    }
  } else if (entry.kind == ClipJobKind::thumbnail && clip) {
    if (const auto* thumb = std::get_if<media::JobOutputs::Thumbnail>(&output)) {
      const auto path = thumb->path;
      auto refused = co_await apply_thumbnail(state, state, *clip, path);
      auto final_state = refused ? failed(std::move(*refused)) : done(path);
      co_await persist_job_state(state, entry.job, std::move(final_state));
      co_return;
    }
  } else if (entry.kind == ClipJobKind::export_) {
    if (const auto* made = std::get_if<media::JobOutputs::Export>(&output)) {
      // The export's file and its name are on the disk already; its `done` follows them there
      // before anyone is told.
      auto final_state = done(made->path);
      co_await persist_job_state(state, entry.job, std::move(final_state));
      co_return;
    }
  }
  if (auto file = file_of(output)) co_await removals::remove_file(state, state, *file);
  log_wrong_kind(entry, clip);
  const std::string reason(kWrongKind);
  auto failure = failed(reason);
  co_await persist_job_state(state, entry.job, std::move(failure));
  if (entry.kind == ClipJobKind::cut && clip) co_await fail_cut_clip(state, state, entry.job.id, *clip, reason);
}

ovist_runtime::Task<std::expected<jobs::Job, CommandError>> cancel_job(OrchestratorServices& services,
                                                                       ClipJobState& clip_jobs,
                                                                       DerivativeState& derivative_state,
                                                                       ovist_protocol::JobId job_id) {
  const auto missing = [&] { return CommandError::not_found(fmt::format("job {} does not exist", job_id.to_string())); };
  // What the cancel takes hold of; its leases go once the reply is built.
  std::optional<PendingCut> waiting = take_pending_cut(clip_jobs, job_id);
  std::optional<ClipJobEntry> running;
  const jobs::JobState cancelled(jobs::JobStateKinds::Cancelled{});
  const std::string reason = "cancelled";
  if (waiting) {
    co_await persist_job_state(services, waiting->job, cancelled);
    co_await fail_cut_clip(services, clip_jobs, job_id, waiting->clip_id, reason);
  } else if (auto found = clip_jobs.jobs.find(job_id); found != clip_jobs.jobs.end()) {
    running.emplace(std::move(found->second));
    clip_jobs.jobs.erase(found);
    running->task.abort();
    co_await remove_cancelled_download(services, *running);
    give_up_export(clip_jobs, *running);
    co_await persist_job_state(services, running->job, cancelled);
    const auto clip = clip_of(*running);
    if (running->kind == ClipJobKind::cut && clip) co_await fail_cut_clip(services, clip_jobs, job_id, *clip, reason);
    derivative_runs::start_derivative(services, clip_jobs, derivative_state);
  } else {
    auto stored = co_await library::jobs::get_job(services.library, job_id);
    if (!stored) co_return std::unexpected(commands::errors::from_library(stored.error()));
    if (!*stored) co_return std::unexpected(missing());
    co_return std::unexpected(
        CommandError::conflict(fmt::format("job {} has already finished", job_id.to_string())));
  }
  auto reread = co_await library::jobs::get_job(services.library, job_id);
  if (!reread) co_return std::unexpected(commands::errors::from_library(reread.error()));
  if (!*reread) co_return std::unexpected(missing());
  co_return std::move(**reread);
}

std::vector<std::string> clip_kill_tags(const std::vector<games::GameEvent>& events, MediaTime start, MediaTime end) {
  std::size_t kills = 0;
  std::uint32_t streak = 0;
  bool headshot = false;
  std::vector<std::pair<std::string, std::size_t>> weapons;  // first-seen order
  for (const auto& e : events) {
    const auto* kill = e.kind.get<games::Kill>();
    if (!kill || e.at.value < start.value || e.at.value > end.value) continue;
    ++kills;
    streak = std::max(streak, kill->streak);
    headshot = headshot || kill->headshot;
    if (!kill->weapon || kill->weapon->empty()) continue;
    auto it = std::find_if(weapons.begin(), weapons.end(), [&](const auto& w) { return w.first == *kill->weapon; });
    if (it == weapons.end()) weapons.emplace_back(*kill->weapon, 1);
    else ++it->second;
  }
  std::vector<std::string> tags;
  if (streak >= 5) tags.emplace_back("Ace");
  if (kills == 1) tags.emplace_back("1 kill");
  else if (kills >= 2) tags.push_back(fmt::format("{} kills", kills));
  if (headshot) tags.emplace_back("Headshot");
  const std::pair<std::string, std::size_t>* top = nullptr;
  for (const auto& w : weapons)
    if (!top || w.second > top->second) top = &w;
  if (top) tags.push_back(top->first);
  return tags;
}

namespace {

// What follows a clip's finished cut: its thumbnail queued (a picture of its best moment by the
// session's events), its derivatives started and its upload queued as the settings say.
ovist_runtime::Task<void> follow_up(Orchestrator& o, const pl::Clip& clip, const std::filesystem::path& file,
                                    const std::vector<games::GameEvent>& events) {
  auto pick = pl::thumbnail_pick_for_clip(clip.session_id, clip.range.start, clip.range.end, made_by(clip.origin),
                                          events);
  auto thumbnail = co_await queue_thumbnail(o, clip, file, std::move(pick));
  if (!thumbnail)
    OVIST_LOG_WARN(kTarget, "cannot queue thumbnail", {"clip_id", clip.id.to_string()},
                   {"err", thumbnail.error().to_api_error().message});
  derivative_runs::start_clip_derivatives(o, o, o, clip, file);
  co_await uploads::queue_clip(o, o, clip);
}

}  // namespace

ovist_runtime::Task<void> finish_cut(Orchestrator& o, jobs::Job job, ovist_protocol::ClipId clip_id,
                                     media::JobOutputs::Cut cut, std::optional<std::string> checksum) {
  const auto job_id = job.id;
  auto loaded = co_await library::clips::get_clip(o.library, clip_id);
  if (!loaded) {
    const auto err = loaded.error().message();
    OVIST_LOG_ERROR(kTarget, "cannot load clip", {"clip_id", clip_id.to_string()}, {"err", err});
    auto reason = fmt::format("cannot load clip: {}", err);
    co_await fail_finish(o, o, std::move(job), clip_id, std::move(reason));
    co_return;
  }
  if (!*loaded) {
    co_await drop_cut(o, std::move(job), cut.path);
    co_return;
  }
  auto clip = std::move((*loaded)->clip);
  const auto old_file = std::move((*loaded)->file);
  clip.state = pl::ClipState(pl::ClipReady{});
  clip.range = cut.range;
  clip.size = ovist_protocol::Bytes{cut.size};

  std::vector<games::GameEvent> events;
  auto listed = co_await library::sessions::list_game_events(o.library, clip.session_id);
  if (listed) {
    events = std::move(*listed);
  } else {
    OVIST_LOG_WARN(kTarget, "cannot load the session's events", {"clip_id", clip_id.to_string()},
                   {"err", listed.error().message()});
  }
  // The round tags of the range really cut, then the kill tags, each once.
  std::vector<std::string> tags = clip.tags;
  auto session = co_await library::sessions::get_session(o.library, clip.session_id);
  if (session && *session) tags = round_labels((*session)->matches, cut.range.start, cut.range.end);
  for (auto& tag : clip_kill_tags(events, cut.range.start, cut.range.end))
    if (std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.push_back(std::move(tag));
  clip.tags = std::move(tags);

  pl::MediaPlacement placement;
  placement.location = pl::PlacementLocation(pl::DeviceLocation{o.device_id, volume_upkeep::volume_for_path(o, o, cut.path)});
  placement.state = pl::PlacementState::present;
  placement.bytes = cut.size;
  placement.checksum = std::move(checksum);
  placement.updated_at = ovist_protocol::now_ms();

  auto stored = co_await library::clips::finish_clip(o.library, clip, cut.path, std::move(placement));
  if (!stored) {
    const auto err = stored.error().message();
    OVIST_LOG_ERROR(kTarget, "cannot persist finished clip", {"clip_id", clip_id.to_string()}, {"err", err});
    auto reason = fmt::format("cannot persist finished clip: {}", err);
    co_await fail_finish(o, o, std::move(job), clip_id, std::move(reason));
    co_return;
  }
  if (!*stored) {
    co_await drop_cut(o, std::move(job), cut.path);
    co_return;
  }
  clip = std::move(**stored);
  o.recuts.erase(job_id);
  // A clip cut again: its earlier file goes only now that the new one is in place.
  if (old_file && !same_path(*old_file, cut.path)) co_await retire_clip_file(o, clip_id, *old_file);
  publish_event(o, DaemonEvent(DaemonEventKinds::ClipUpdated{clip}));
  auto finished = done(cut.path);
  co_await persist_job_state(o, std::move(job), std::move(finished));
  co_await follow_up(o, clip, cut.path, events);
}

ovist_runtime::Task<void> follow_up_taken_back(Orchestrator& o) {
  auto taken = std::move(o.taken_back_clips);
  o.taken_back_clips.clear();
  for (const auto& id : taken) {
    auto loaded = co_await library::clips::get_clip(o.library, id);
    if (!loaded) {
      OVIST_LOG_ERROR(kTarget, "cannot load clip", {"clip_id", id.to_string()}, {"err", loaded.error().message()});
      continue;
    }
    // Gone, cut again or deleted meanwhile: its own path follows it up.
    if (!*loaded || !(*loaded)->file || !(*loaded)->clip.state.is<pl::ClipReady>()) continue;
    std::vector<games::GameEvent> events;
    auto listed = co_await library::sessions::list_game_events(o.library, (*loaded)->clip.session_id);
    if (listed) events = std::move(*listed);
    co_await follow_up(o, (*loaded)->clip, *(*loaded)->file, events);
  }
}

}  // namespace ovist_recorder::orchestrator::clips
