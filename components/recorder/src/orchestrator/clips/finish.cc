// Finishing a cut: the clip made ready in one library write, then its job, and what follows.
#include "recorder/orchestrator/clips/finish.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "protocol/library/thumbnail_focus.h"
#include "protocol/status/daemon_event.h"
#include "recorder/library/clips.h"
#include "recorder/library/jobs.h"
#include "recorder/library/sessions.h"
#include "recorder/orchestrator/capture/remove_file.h"
#include "recorder/orchestrator/clips/cut_queue.h"
#include "recorder/orchestrator/clips/job_creation.h"
#include "recorder/orchestrator/derivative_runs/runs.h"
#include "recorder/orchestrator/clips/labels.h"
#include "recorder/orchestrator/volume_upkeep/record_volume.h"
#include "recorder/orchestrator/state.h"
#include "recorder/orchestrator/status.h"
#include "recorder/orchestrator/uploads/queue.h"
#include "runtime/log.h"
#include "orchestrator/clips/log_target.h"

namespace ovist_recorder::orchestrator::clips {
namespace {

namespace pl = ovist_protocol::library;
namespace games = ovist_protocol::games;
namespace jobs = ovist_protocol::jobs;
namespace lib = library;
using ovist_protocol::MediaTime;
using ovist_protocol::status::DaemonEvent;
using ovist_protocol::status::DaemonEventKinds;

// Compares the paths element by element without touching the disk: "/a//b" equals "/a/b", while
// "/a/./b" or a link to the same file counts as different. The four-iterator form also gives false
// when one path is only the beginning of the other.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// Also used when the cut's file was removed because its clip is gone, so a done job's path does
// not prove that the file exists.
jobs::JobState done_state(const std::filesystem::path& path) {
  return jobs::JobState(jobs::JobStateKinds::Done{path.string()});
}

// Finishing failed: the job and the clip fail with the same text (a re-cut's clip is restored).
ovist_runtime::Task<void> fail_finish(OrchestratorServices& services, ClipJobState& clip_jobs, jobs::Job job,
                                      ovist_protocol::ClipId clip, std::string reason) {
  // Copied first: the job is moved into the next call, while failing the clip afterwards still
  // needs its id.
  const auto id = job.id;
  jobs::JobState failed(jobs::JobStateKinds::Failed{reason});
  co_await persist_job_state(services, std::move(job), std::move(failed));
  co_await fail_cut_clip(services, clip_jobs, id, clip, std::move(reason));
}

// The index of the event kind that made an automatic clip.
std::optional<std::size_t> made_by(const pl::ClipOrigin& origin) {
  if (const auto* automatic = origin.get<pl::AutoOrigin>()) return automatic->event.index();
  return std::nullopt;
}

}  // namespace

// The tags come in a fixed order: "Ace", the kill count, "Headshot", the most used weapon; a range
// without kills gives an empty list. Three kills with weapons A, B and B, one of them a headshot
// and the highest streak 3, give "3 kills", "Headshot", "B".
std::vector<std::string> clip_kill_tags(const std::vector<games::GameEvent>& events, MediaTime start, MediaTime end) {
  std::size_t kills = 0;
  std::uint32_t streak = 0;
  bool headshot = false;
  std::vector<std::pair<std::string, std::size_t>> weapons;  // first-seen order
  for (const auto& e : events) {
    const auto* kill = e.kind.get<games::Kill>();
    // Both ends belong to the range: a kill exactly at `start` or at `end` counts.
    if (!kill || e.at.value < start.value || e.at.value > end.value) continue;
    ++kills;
    // The streak is a value each kill carries, not a count over the range: a clip holding one
    // single kill with streak 5 gets both "Ace" and "1 kill".
    streak = std::max(streak, kill->streak);
    headshot = headshot || kill->headshot;
    // A kill without a weapon name is already in the count, streak and headshot above; it is left
    // out of the weapon tally alone.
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
  // Points into `weapons`, which must not grow from here on. The strict comparison lets the weapon
  // seen first win a tie: A with 2 and B with 2 gives A.
  const std::pair<std::string, std::size_t>* top = nullptr;
  for (const auto& w : weapons)
    if (!top || w.second > top->second) top = &w;
  if (top) tags.push_back(top->first);
  return tags;
}

// Everything up to `finish_clip` changes only the copy in memory, so an error before it leaves the
// stored clip to `fail_finish`. A missing row ends the job as done without a clip; the events,
// thumbnail, derivatives and upload follow only a stored clip.
ovist_runtime::Task<void> finish_cut(Orchestrator& o, jobs::Job job, ovist_protocol::ClipId clip_id,
                                     media::JobOutputs::Cut cut, std::optional<std::string> checksum) {
  const auto job_id = job.id;
  auto loaded = co_await lib::clips::get_clip(o.library, clip_id);
  if (!loaded) {
    const auto err = loaded.error().message();
    OVIST_LOG_ERROR(kTarget, "cannot load clip", {"clip_id", clip_id.to_string()}, {"err", err});
    auto reason = fmt::format("cannot load clip: {}", err);
    co_await fail_finish(o, o, std::move(job), clip_id, std::move(reason));
    co_return;
  }
  if (!*loaded) {
    // Its row went while the cut ran: nobody wants the file.
    co_await capture::remove_file(o, o, cut.path);
    // With the row gone there is no clip to put back, so the re-cut's kept state is dropped with
    // the job.
    o.recuts.erase(job_id);
    auto finished = done_state(cut.path);
    co_await persist_job_state(o, std::move(job), std::move(finished));
    co_return;
  }
  auto clip = std::move((*loaded)->clip);
  // Taken before the row is rewritten, because `finish_clip` stores the new path in its place;
  // empty when the clip had no file yet.
  const auto old_file = std::move((*loaded)->file);
  clip.state = pl::ClipState(pl::ClipReady{});
  clip.range = cut.range;
  clip.size = ovist_protocol::Bytes{cut.size};

  // Stays empty when the events cannot be read: the clip is still finished, just without new kill
  // tags and with a thumbnail pick that has no events to go by.
  std::vector<games::GameEvent> events;
  auto listed = co_await lib::sessions::list_game_events(o.library, clip.session_id);
  if (listed) {
    events = std::move(*listed);
  } else {
    OVIST_LOG_WARN(kTarget, "cannot load the session's events", {"clip_id", clip_id.to_string()},
                   {"err", listed.error().message()});
  }
  // The round tags of the range really cut, then the kill tags, each once.
  std::vector<std::string> tags = clip.tags;
  // Round labels replace the clip's tags only when the session could be read; otherwise the tags
  // it had stay as the base. The kill tags are added in both cases.
  auto session = co_await lib::sessions::get_session(o.library, clip.session_id);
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

  // Three outcomes: an error, an empty value when the row is no longer there, or the clip as
  // stored.
  auto stored = co_await lib::clips::finish_clip(o.library, clip, cut.path, std::move(placement));
  if (!stored) {
    const auto err = stored.error().message();
    OVIST_LOG_ERROR(kTarget, "cannot persist finished clip", {"clip_id", clip_id.to_string()}, {"err", err});
    auto reason = fmt::format("cannot persist finished clip: {}", err);
    co_await fail_finish(o, o, std::move(job), clip_id, std::move(reason));
    co_return;
  }
  // The row can also go between the first load and this write, since other work may run at each
  // await; it is handled like a row missing from the start.
  if (!*stored) {
    co_await capture::remove_file(o, o, cut.path);
    o.recuts.erase(job_id);
    auto finished = done_state(cut.path);
    co_await persist_job_state(o, std::move(job), std::move(finished));
    co_return;
  }
  // The library's version replaces the local one, so the event, the thumbnail and the upload all
  // work from what was stored.
  clip = std::move(**stored);
  o.recuts.erase(job_id);
  // A clip cut again: its earlier file goes only now that the new one is in place.
  if (old_file && !same_path(*old_file, cut.path)) co_await capture::remove_file(o, o, *old_file);
  // Told before the job's end, so a client that sees the job done has already been sent the ready
  // clip.
  publish_event(o, DaemonEvent(DaemonEventKinds::ClipUpdated{clip}));
  auto finished = done_state(cut.path);
    co_await persist_job_state(o, std::move(job), std::move(finished));

  auto pick = pl::thumbnail_pick_for_clip(clip.session_id, clip.range.start, clip.range.end, made_by(clip.origin),
                                          events);
  // The clip and its job are finished by now, so a refused thumbnail is logged and the derivatives
  // and upload still go ahead.
  auto thumbnail = co_await queue_thumbnail(o, clip, cut.path, std::move(pick));
  if (!thumbnail)
    OVIST_LOG_WARN(kTarget, "cannot queue thumbnail", {"clip_id", clip_id.to_string()},
                   {"err", thumbnail.error().to_api_error().message});
  derivative_runs::start_clip_derivatives(o, o, o, clip, cut.path);
  co_await uploads::queue_clip(o, o, clip);
}

}  // namespace ovist_recorder::orchestrator::clips
