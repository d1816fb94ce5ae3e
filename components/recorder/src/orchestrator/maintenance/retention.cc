// The purge of deleted clips, session retention and session deletion.
#include "orchestrator/maintenance/retention.h"

#include <chrono>

#include "engine/index.h"
#include "recorder/derivatives/folders.h"
#include "recorder/library/clips.h"
#include "runtime/log.h"
#include "orchestrator/derivative_runs/runs.h"
#include "orchestrator/maintenance/log_target.h"
#include "orchestrator/volume_upkeep/record_volume.h"
#include "orchestrator/volume_upkeep/removals.h"
#include "orchestrator/volume_upkeep/remove_file.h"

namespace ovist_recorder::orchestrator::maintenance {
namespace {

namespace jobs = ovist_protocol::jobs;
constexpr std::int64_t kDayMs = 86'400'000;

std::int64_t millis(std::chrono::nanoseconds d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

bool connected(const VolumeState& volume_state, const ovist_protocol::VolumeId& id) {
  return volume_upkeep::volume_is_online(volume_state.volume_statuses, id);
}

}  // namespace

ovist_runtime::Task<void> purge_clips(Orchestrator& o) {
  const ovist_protocol::UnixMillis cut_off{o.clock().value - millis(o.config.deleted_clip_retention)};
  auto purged = co_await library::clips::purge_deleted_clips(o.library, cut_off);
  if (!purged) {
    OVIST_LOG_ERROR(kTarget, "cannot purge deleted clips", {"err", purged.error().message()});
    co_return;
  }
  for (const auto& row : *purged) {
    std::optional<std::filesystem::path> folder;
    if (row.file) folder = derivatives::clip_folder_of_file(*row.file, row.clip.id);
    derivative_runs::remove(o, o, o, o, jobs::DerivativeOwner{jobs::DerivativeOwner::Clip{row.clip.id}},
                            std::move(folder));
  }
  for (const auto& row : *purged) {
    if (row.file) co_await volume_upkeep::remove_file(o, o, *row.file);
    if (row.thumbnail) co_await volume_upkeep::remove_file(o, o, *row.thumbnail);
  }
}

ovist_runtime::Task<bool> delete_session(OrchestratorServices& services, ClipJobState& clip_jobs,
                                         DerivativeState& derivative_state, TransferState& transfer_state,
                                         const library::sessions::EndedSessionRow& session) {
  auto deleted = co_await library::sessions::delete_session(services.library, session.id);
  if (!deleted) {
    OVIST_LOG_ERROR(kTarget, "cannot delete session", {"session_id", session.id.to_string()},
                    {"err", deleted.error().message()});
    co_return false;
  }
  if (services.upload_wakeup) services.upload_wakeup->notify_one();
  // Handed to the blocking pool: a disk that stalls holds no command. The journal goes first and
  // for good, so a power cut during the rest leaves no folder the next start would take back.
  volume_upkeep::remove_folder_later(
      services, transfer_state, session.dir,
      [dir = session.dir](const std::string& err) {
        OVIST_LOG_WARN(kTarget, "cannot remove session directory", {"dir", dir.string()}, {"err", err});
      },
      session.dir / ovist_engine::index::kJournalName);
  derivative_runs::remove(services, clip_jobs, derivative_state, transfer_state,
                          jobs::DerivativeOwner{jobs::DerivativeOwner::Session{session.id}},
                          derivatives::session_folder_of_dir(session.dir, session.id));
  co_return true;
}

ovist_runtime::Task<void> apply_retention(Orchestrator& o) {
  auto ended = co_await library::sessions::ended_sessions(o.library);
  if (!ended) {
    OVIST_LOG_ERROR(kTarget, "cannot list ended sessions", {"err", ended.error().message()});
    co_return;
  }
  const std::int64_t now = o.clock().value;
  const std::int64_t expiry = now - static_cast<std::int64_t>(o.settings.storage.keep_sessions_days) * kDayMs;
  const std::int64_t trash = now - millis(o.config.trash_grace);
  const auto default_volume = volume_upkeep::configured_record_volume(o);
  auto over_cap = volume_upkeep::volume_map(o, o);

  for (const auto& s : *ended) {
    if (o.moving_sessions.contains(s.id)) continue;
    const auto volume = s.volume_id ? s.volume_id : default_volume;
    // Footage on a drive that is not there is never removed by retention.
    if (volume && !connected(o, *volume)) continue;
    const bool expired = s.ended_at.value < expiry;
    const bool trashed = s.deleted_at && s.deleted_at->value < trash;
    const auto cap = volume ? over_cap.find(*volume) : over_cap.end();
    const bool over = cap != over_cap.end() && cap->second > 0;
    if (!expired && !trashed && !over) continue;
    auto pending = co_await library::clips::pending_ranges(o.library, s.id);
    if (!pending) {
      OVIST_LOG_ERROR(kTarget, "cannot check pending clips", {"session_id", s.id.to_string()},
                      {"err", pending.error().message()});
      continue;
    }
    if (!pending->empty()) continue;
    const bool deleted = co_await delete_session(o, o, o, o, s);
    if (!deleted) continue;
    if (cap != over_cap.end()) cap->second = cap->second > s.size.value ? cap->second - s.size.value : 0;
    OVIST_LOG_INFO(kTarget, "session removed by retention", {"session_id", s.id.to_string()}, {"expired", expired},
                   {"trashed", trashed});
  }

  if (auto used = co_await library::sessions::storage_total(o.library)) o.disk.used_by_ovist = used->value;
}

}  // namespace ovist_recorder::orchestrator::maintenance
