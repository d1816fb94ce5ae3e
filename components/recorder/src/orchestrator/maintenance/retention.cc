// The purge of deleted clips, session retention carried out, and session deletion.
#include "orchestrator/maintenance/retention.h"

#include <fmt/format.h>

#include <chrono>
#include <map>
#include <set>
#include <vector>

#include "engine/index.h"
#include "recorder/derivatives/folders.h"
#include "recorder/fs/entry_status.h"
#include "recorder/library/clips.h"
#include "recorder/library/journal_replay.h"
#include "recorder/volumes/retention.h"
#include "runtime/files/file_ops.h"
#include "runtime/log.h"
#include "orchestrator/derivative_runs/runs.h"
#include "orchestrator/maintenance/log_target.h"
#include "orchestrator/maintenance/folder_gone.h"
#include "orchestrator/removals/removals.h"
#include "orchestrator/removals/remove_file.h"
#include "orchestrator/status.h"

namespace ovist_recorder::orchestrator::maintenance {
namespace {

namespace jobs = ovist_protocol::jobs;

std::int64_t millis(std::chrono::nanoseconds d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

// The journal renamed to its removal mark and the rename synced, before the row goes: whatever
// of the folder a power cut or a failure leaves after the delete then says it is on its way out,
// and no start takes the session back. A folder with no journal (or marked already) needs none.
// The error text, or none.
std::optional<std::string> mark_removed(ovist_runtime::files::FileOps& files, const std::filesystem::path& dir) {
  namespace io = ovist_runtime::files;
  const auto journal = dir / ovist_engine::index::kJournalName;
  auto renamed = files.rename(journal, dir / library::kRemovedJournalName);
  if (!renamed && renamed.error().kind == io::IoError::Kind::not_found) return std::nullopt;
  if (renamed) renamed = files.sync_directory(dir);
  if (!renamed) return fmt::format("cannot mark {} removed: {}", journal.string(), renamed.error().message);
  return std::nullopt;
}

}  // namespace

ovist_runtime::Task<bool> purge_clips(Orchestrator& o) {
  const ovist_protocol::UnixMillis cut_off{o.clock().value - millis(o.config.deleted_clip_retention)};
  auto purged = co_await library::clips::purge_deleted_clips(o.library, cut_off);
  if (!purged) {
    OVIST_LOG_ERROR(kTarget, "cannot purge deleted clips", {"err", purged.error().message()});
    co_return false;
  }
  std::vector<ovist_protocol::ClipId> ids;
  for (const auto& row : *purged) ids.push_back(row.clip.id);
  publish_clips_deleted(o, std::move(ids));
  for (const auto& row : *purged) {
    std::optional<std::filesystem::path> folder;
    if (row.file) folder = derivatives::clip_folder_of_file(*row.file, row.clip.id);
    derivative_runs::remove(o, o, o, o, jobs::DerivativeOwner{jobs::DerivativeOwner::Clip{row.clip.id}},
                            std::move(folder));
  }
  for (const auto& row : *purged) {
    if (row.file) co_await removals::remove_file(o, o, *row.file);
    if (row.thumbnail) co_await removals::remove_file(o, o, *row.thumbnail);
  }
  co_return !purged->empty();
}

ovist_runtime::Task<bool> delete_session(OrchestratorServices& services, ClipJobState& clip_jobs,
                                         DerivativeState& derivative_state, TransferState& transfer_state,
                                         const library::sessions::EndedSessionRow& session) {
  // A session folder that is a link points out of the library: the session leaves the library,
  // and neither the link nor what it points to is touched.
  // The folder's note keeps the volume marking it lies under, the one proof of its going.
  struct Marked {
    bool link = false;
    std::optional<std::string> error;
    std::optional<ovist_protocol::Uuid> marked_under;
  };
  auto mark = [files = services.files, dir = session.dir] {
    if (auto there = ::ovist_recorder::fs::entry_status(*files, dir);
        !there && ::ovist_recorder::fs::is_link_refusal(there.error(), dir))
      return Marked{true, std::nullopt, std::nullopt};
    return Marked{false, mark_removed(*files, dir), root_marking(*files, dir)};
  };
  std::optional<Marked> marked;
  if (!services.blocking) {
    marked.emplace(mark());
  } else {
    auto handle = services.blocking->spawn(std::move(mark));
    auto joined = co_await handle.join();
    if (joined) marked.emplace(std::move(*joined));
  }
  if (!marked || marked->error) {
    OVIST_LOG_ERROR(kTarget, "cannot delete session", {"session_id", session.id.to_string()},
                    {"err", marked ? *marked->error : std::string("background task failed")});
    co_return false;
  }
  const bool link = marked->link;
  const auto note = marked->link ? library::sessions::FolderNote::none : library::sessions::FolderNote::noted;
  auto deleted = co_await library::sessions::delete_session(services.library, session.id, note, marked->marked_under);
  if (!deleted) {
    OVIST_LOG_ERROR(kTarget, "cannot delete session", {"session_id", session.id.to_string()},
                    {"err", deleted.error().message()});
    co_return false;
  }
  publish_sessions_deleted(services, {session.id});
  if (services.upload_wakeup) services.upload_wakeup->notify_one();
  if (link) {
    OVIST_LOG_WARN(kTarget, "a deleted session's folder is a link; it is left as it is",
                   {"session_id", session.id.to_string()}, {"dir", session.dir.string()});
    co_return true;
  }
  // Handed to the blocking pool: a disk that stalls holds no command. The mark goes last, so what
  // a power cut leaves of the folder bears it, and the next start removes the rest.
  removals::remove_folder_later(
      services, transfer_state, session.dir,
      [dir = session.dir](const std::string& err) {
        OVIST_LOG_WARN(kTarget, "cannot remove session directory", {"dir", dir.string()}, {"err", err});
      },
      std::nullopt, session.dir / library::kRemovedJournalName);
  derivative_runs::remove(services, clip_jobs, derivative_state, transfer_state,
                          jobs::DerivativeOwner{jobs::DerivativeOwner::Session{session.id}},
                          derivatives::session_folder_of_dir(session.dir, session.id));
  co_return true;
}

namespace {

// True when a row went.
ovist_runtime::Task<bool> let_found_sessions_go(Orchestrator& o) {
  auto found = co_await library::sessions::found_sessions(o.library);
  if (!found) {
    OVIST_LOG_ERROR(kTarget, "cannot list the sessions found in folders", {"err", found.error().message()});
    co_return false;
  }
  if (found->empty()) co_return false;
  const auto now = o.clock();
  const auto grace = millis(o.config.trash_grace);
  // Gone only by the marking the folder was found under: a folder away (a drive's bare mount
  // point, marked by a start of its own) keeps its row listed.
  std::vector<std::pair<std::filesystem::path, std::optional<ovist_protocol::Uuid>>> dirs;
  for (const auto& f : *found) dirs.emplace_back(f.dir, f.found_under);
  auto look = [files = o.files, dirs = std::move(dirs),
               volumes = o.pc_settings.disk.volumes.value_or(std::vector<ovist_protocol::library::StorageVolume>{})] {
    std::vector<bool> gone;
    for (const auto& [dir, found_under] : dirs)
      gone.push_back(files && session_folder_gone(*files, dir, volumes, found_under));
    return gone;
  };
  std::vector<bool> gone;
  if (o.blocking) {
    auto handle = o.blocking->spawn(std::move(look));
    auto joined = co_await handle.join();
    if (!joined) co_return false;
    gone = std::move(*joined);
  } else {
    gone = look();
  }
  bool left = false;
  for (std::size_t i = 0; i < found->size(); ++i) {
    const auto& f = (*found)[i];
    const bool purged = f.deleted_at && now.value - f.deleted_at->value >= grace;
    if (!purged && !gone[i]) continue;
    // A clip still being cut from it keeps it, as it keeps this recorder's own sessions.
    auto pending = co_await library::clips::pending_ranges(o.library, f.id);
    if (!pending || !pending->empty()) continue;
    // The folder is another recorder's, or nobody's: only the row goes.
    auto deleted =
        co_await library::sessions::delete_session(o.library, f.id, library::sessions::FolderNote::none);
    if (!deleted) {
      OVIST_LOG_ERROR(kTarget, "cannot delete session", {"session_id", f.id.to_string()},
                      {"err", deleted.error().message()});
      continue;
    }
    publish_sessions_deleted(o, {f.id});
    OVIST_LOG_INFO(kTarget,
                   purged ? "a session found in a folder left the trash; its folder is left as it is"
                          : "a session found in a folder whose folder is gone left the library",
                   {"session_id", f.id.to_string()}, {"dir", f.dir.string()});
    left = true;
    if (o.upload_wakeup) o.upload_wakeup->notify_one();
  }
  co_return left;
}

}  // namespace

ovist_runtime::Task<bool> apply_retention(Orchestrator& o) {
  bool left = co_await let_found_sessions_go(o);
  auto ended = co_await library::sessions::ended_sessions(o.library);
  if (!ended) {
    OVIST_LOG_ERROR(kTarget, "cannot list ended sessions", {"err", ended.error().message()});
    co_return left;
  }
  std::vector<volumes::EndedSession> footage;
  std::map<ovist_protocol::SessionId, const library::sessions::EndedSessionRow*> rows;
  for (const auto& s : *ended) {
    footage.push_back(volumes::EndedSession{s.id, s.ended_at, s.deleted_at, s.volume_id, s.size.value});
    rows.emplace(s.id, &s);
  }
  const auto configured = o.pc_settings.disk.volumes.value_or(std::vector<ovist_protocol::library::StorageVolume>{});
  const auto statuses = o.volume_statuses;
  const volumes::RetentionRules rules{o.settings.storage.keep_sessions_days,
                                      std::chrono::duration_cast<std::chrono::milliseconds>(o.config.trash_grace)};
  const auto now = o.clock();
  std::set<ovist_protocol::SessionId> kept;
  for (const auto& [id, move] : o.moving_sessions) kept.insert(id);
  auto removals = volumes::sessions_to_remove(footage, configured, statuses, kept, now, rules);

  // Each removal is awaited before the next. One that cannot go stays this pass, and the rule is
  // asked again: the sessions before it come back as they were, and what its volume's cap asked
  // of it may fall to the sessions after it.
  for (std::size_t i = 0; i < removals.size();) {
    const auto removal = removals[i];
    const auto& session = *rows.at(removal.session_id);
    bool gone = false;
    auto pending = co_await library::clips::pending_ranges(o.library, removal.session_id);
    if (!pending)
      OVIST_LOG_ERROR(kTarget, "cannot check pending clips", {"session_id", removal.session_id.to_string()},
                      {"err", pending.error().message()});
    else if (pending->empty())
      gone = co_await delete_session(o, o, o, o, session);
    if (!gone) {
      kept.insert(removal.session_id);
      removals = volumes::sessions_to_remove(footage, configured, statuses, kept, now, rules);
      continue;
    }
    OVIST_LOG_INFO(kTarget, "session removed by retention", {"session_id", removal.session_id.to_string()},
                   {"expired", removal.expired}, {"trashed", removal.trashed});
    left = true;
    ++i;
  }

  if (auto used = co_await library::sessions::storage_total(o.library)) o.disk.used_by_ovist = used->value;
  co_return left;
}

}  // namespace ovist_recorder::orchestrator::maintenance
