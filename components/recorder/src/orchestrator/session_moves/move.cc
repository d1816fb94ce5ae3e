// Starting a session move, the move task, and taking its result. The move is stored before its
// copy begins and forgotten once what it no longer needs is gone, so that the start-up clean-up
// knows which folders are a move's own.
#include <fmt/format.h>

#include <cerrno>
#include <system_error>

#include "protocol/status/daemon_event.h"
#include "recorder/derivatives/folders.h"
#include "recorder/derivatives/strip_cache.h"
#include "recorder/fs/entry_status.h"
#include "recorder/fs/path_compare.h"
#include "recorder/fs/remove_path.h"
#include "recorder/fs/verified_copy.h"
#include "recorder/library/session_moves.h"
#include "recorder/library/sessions.h"
#include "runtime/log.h"
#include "orchestrator/removals/removals.h"
#include "orchestrator/session_moves/session_moves.h"
#include "orchestrator/status.h"
#include "orchestrator/volume_upkeep/record_volume.h"

namespace ovist_recorder::orchestrator::session_moves {
namespace {

namespace sfs = std::filesystem;
namespace st = ovist_protocol::status;
using messages::MovedSessionPaths;

constexpr std::string_view kTarget = "ovist_recorder::orchestrator::session_moves";

// The working name beside a final folder: the session id with ".part".
sfs::path part_of(const sfs::path& final_folder, const ovist_protocol::SessionId& session) {
  return final_folder.parent_path() / (session.to_string() + ".part");
}

// A source derivative folder that is a real folder (not a link to one), and not the target
// itself; a metadata error counts as none.
ovist_runtime::Task<bool> derivatives_to_copy(const MoveInput& in) {
  if (!in.source_derivatives || fs::path_eq(*in.source_derivatives, in.target_derivatives)) co_return false;
  auto handle = in.pool->spawn([files = in.files, dir = *in.source_derivatives] { return fs::is_folder(*files, dir); });
  auto joined = co_await handle.join();
  co_return joined && *joined;
}

// What the copy has put in place so far, removed again when a later step fails.
struct Placed {
  bool session = false;
  bool derivatives = false;
};

ovist_runtime::Task<std::expected<MovedSessionPaths, std::string>> copy_and_place(const MoveInput& in, bool derivatives,
                                                                                  Placed& placed) {
  auto& pool = *in.pool;
  const auto copy = part_of(in.target_dir, in.session);
  const auto derivatives_copy = part_of(in.target_derivatives, in.session);
  // A copy an earlier attempt left is cleared first.
  if (auto cleared = co_await fs::remove_path(pool, in.files, copy); !cleared) co_return std::unexpected(cleared.error());
  if (auto copied = co_await fs::copy_folder_verified(pool, in.files, in.source_dir, copy); !copied)
    co_return std::unexpected(copied.error());
  if (derivatives) {
    if (auto cleared = co_await fs::remove_path(pool, in.files, derivatives_copy); !cleared)
      co_return std::unexpected(cleared.error());
    if (auto copied = co_await fs::copy_folder_verified(pool, in.files, *in.source_derivatives, derivatives_copy,
                                                      fs::Entries::may_go); !copied)
      co_return std::unexpected(copied.error());
  }
  // A folder already at a final name is not this move's, and stays.
  if (auto moved = co_await fs::move_into_place(pool, in.files, copy, in.target_dir, &placed.session); !moved)
    co_return std::unexpected(moved.error());
  if (derivatives) {
    if (auto moved = co_await fs::move_into_place(pool, in.files, derivatives_copy, in.target_derivatives,
                                                  &placed.derivatives);
        !moved)
      co_return std::unexpected(moved.error());
  }
  MovedSessionPaths out{in.target_dir, std::nullopt};
  if (derivatives) out.derivatives_dir = in.target_derivatives;
  co_return out;
}

// Removes `folders` one after the other on the pool, each counted under way until the stored
// move is forgotten too; the move is forgotten only when every removal succeeded and is on the
// disk, else the next start settles it. Failures reach `on_failure`.
ovist_runtime::Task<void> remove_then_forget(library::Library library, ovist_runtime::BlockingPool* pool,
                                             std::shared_ptr<ovist_runtime::files::FileOps> files,
                                             std::shared_ptr<removals::RemovalsUnderWay> under_way, ovist_protocol::SessionId session,
                                             std::vector<sfs::path> folders, std::function<void(const std::string&)> on_failure) {
  std::vector<removals::RemovalsUnderWay::Ticket> tickets;
  for (const auto& folder : folders) tickets.push_back(removals::RemovalsUnderWay::enter(under_way, folder));
  bool all = true;
  for (const auto& folder : folders) {
    std::expected<void, std::string> gone;
    if (pool) gone = co_await fs::remove_path(*pool, files, folder);
    else gone = fs::remove_path_now(*files, folder);
    if (!gone) {
      all = false;
      if (on_failure) on_failure(gone.error());
    }
  }
  if (!all) co_return;
  // The removals reach the disk before the stored move is forgotten: else a power cut could keep
  // the forgetting and take the removal back, leaving a folder nothing names.
  auto durable = [files, folders] {
    for (const auto& folder : folders)
      if (folder.has_parent_path() && !files->sync_directory(folder.parent_path())) return false;
    return true;
  };
  if (pool) {
    auto handle = pool->spawn(std::move(durable));
    auto synced = co_await handle.join();
    if (!synced || !*synced) co_return;
  } else if (!durable()) {
    co_return;
  }
  if (auto forgot = co_await library::session_moves::forget(library, session); !forgot)
    OVIST_LOG_WARN(kTarget, "cannot forget a finished session move", {"session_id", session.to_string()},
                   {"err", forgot.error().message()});
}

// Hands `folders` to remove_then_forget as a task of its own: the orchestrator waits on no disk.
void remove_and_forget_later(Orchestrator& o, const ovist_protocol::SessionId& session, std::vector<sfs::path> folders,
                             std::function<void(const std::string&)> on_failure) {
  (void)ovist_runtime::spawn(o.executor, remove_then_forget(o.library, o.blocking, o.files, o.removals_under_way, session,
                                                            std::move(folders), std::move(on_failure)));
}

// The stored move of a move that ended without a copy (the task removed what it made).
ovist_runtime::Task<void> forget_move(Orchestrator& o, const ovist_protocol::SessionId& session) {
  if (auto forgot = co_await library::session_moves::forget(o.library, session); !forgot)
    OVIST_LOG_WARN(kTarget, "cannot forget a finished session move", {"session_id", session.to_string()},
                   {"err", forgot.error().message()});
}

// The final folder of the move that something already stands at: the session's folder, or its
// derivative folder when the source has one to copy. What stands there is not this move's and
// stays, so the move waits until it is gone instead of copying the whole session to find it
// there. Unsure counts as taken. Blocking.
std::optional<sfs::path> taken_target(ovist_runtime::files::FileOps& files, const sfs::path& target,
                                      const sfs::path& target_derivatives,
                                      const std::optional<sfs::path>& source_derivatives) {
  const auto stands = [&files](const sfs::path& p) {
    auto there = fs::entry_status(files, p);
    if (there) return true;
    // A file where a folder of the path should be leaves nothing standing there: the copy meets it.
    return there.error().kind != ovist_runtime::files::IoError::Kind::not_found && there.error().os_error != ENOTDIR;
  };
  if (stands(target)) return target;
  if (source_derivatives && fs::is_folder(files, *source_derivatives) &&
      !fs::path_eq(*source_derivatives, target_derivatives) && stands(target_derivatives))
    return target_derivatives;
  return std::nullopt;
}

}  // namespace

void remove_unused_copy(Orchestrator& o, const ovist_protocol::SessionId& session, MovedSessionPaths copy) {
  std::vector<sfs::path> folders;
  folders.push_back(std::move(copy.session_dir));
  if (copy.derivatives_dir) folders.push_back(std::move(*copy.derivatives_dir));
  remove_and_forget_later(o, session, std::move(folders), [](const std::string& err) {
    OVIST_LOG_WARN(kTarget, "cannot remove an unused session copy", {"err", err});
  });
}

ovist_runtime::Task<std::expected<void, std::string>> start_move(Orchestrator& o, ovist_protocol::SessionId session,
                                                                 ovist_protocol::VolumeId volume) {
  if (o.moving_sessions.contains(session)) co_return std::expected<void, std::string>{};
  if (auto reason = co_await blocker(o, o, o, session))
    co_return std::unexpected(fmt::format("the session is in use: {}", *reason));
  auto dir = co_await library::sessions::session_dir(o.library, session);
  if (!dir) co_return std::unexpected(dir.error().message());
  if (!*dir) co_return std::unexpected(std::string("the session no longer exists"));
  const auto root = volume_upkeep::volume_root(o.volume_statuses, volume);
  if (!root) co_return std::unexpected(fmt::format("volume {} is not connected", volume.to_string()));
  const sfs::path target = *root / "sessions" / session.to_string();
  if (fs::path_eq(**dir, target)) co_return std::expected<void, std::string>{};
  const auto target_derivatives = derivatives::session_folder(*root, session);
  const auto source_derivatives = derivatives::session_folder_of_dir(**dir, session);
  auto look = [files = o.files, target, target_derivatives, source_derivatives] {
    return taken_target(*files, target, target_derivatives, source_derivatives);
  };
  std::optional<sfs::path> taken;
  if (o.blocking) {
    auto handle = o.blocking->spawn(std::move(look));
    auto joined = co_await handle.join();
    if (!joined) co_return std::unexpected(joined.error().message());
    taken = std::move(*joined);
  } else {
    taken = look();
  }
  if (taken) co_return std::unexpected(fmt::format("{} already exists", taken->string()));

  // On the disk before the copy writes anything: what a restart or a power cut leaves of the
  // move is settled by it.
  auto stored = co_await library::session_moves::record(o.library, session, **dir, target, volume, ovist_protocol::now_ms());
  if (!stored) co_return std::unexpected(stored.error().message());
  if (!*stored) co_return std::unexpected(std::string("the session no longer exists"));

  MoveInput input{**dir,
                  target,
                  target_derivatives,
                  source_derivatives,
                  o.inbox,
                  session,
                  volume,
                  o.blocking,
                  o.files};
  o.moving_sessions.insert_or_assign(session, ovist_runtime::spawn(o.executor, move_session(std::move(input))));
  OVIST_LOG_INFO(kTarget, "moving a session to another volume", {"session_id", session.to_string()},
                 {"volume", volume.to_string()});
  co_return std::expected<void, std::string>{};
}

ovist_runtime::Task<void> move_session(MoveInput in) {
  const bool derivatives = co_await derivatives_to_copy(in);
  Placed placed;
  auto result = co_await copy_and_place(in, derivatives, placed);
  bool cleared = true;
  if (!result) {
    // Nothing the task made stays: the working folders, and a final folder already renamed into
    // place before a later step failed.
    // Not a braced list: GCC 12 destroys a braced list's elements twice in a coroutine.
    std::vector<sfs::path> made;
    made.push_back(part_of(in.target_dir, in.session));
    made.push_back(part_of(in.target_derivatives, in.session));
    if (placed.session) made.push_back(in.target_dir);
    if (placed.derivatives) made.push_back(in.target_derivatives);
    for (const auto& dir : made) {
      auto gone = co_await fs::remove_path(*in.pool, in.files, dir);
      if (!gone) cleared = false;
    }
    // The removals reach the disk before the stored move may be forgotten.
    if (cleared) {
      auto durable = in.pool->spawn([files = in.files, made] {
        for (const auto& dir : made)
          if (!files->sync_directory(dir.parent_path())) return false;
        return true;
      });
      auto synced = co_await durable.join();
      cleared = synced && *synced;
    }
  }
  OrchestratorMessage done{messages::SessionMoved{in.session, in.volume, std::move(result), cleared}};
  (void)co_await in.inbox.send(std::move(done));
}

ovist_runtime::Task<void> on_session_moved(Orchestrator& o, messages::SessionMoved moved) {
  const auto id = moved.session_id.to_string();
  const bool wanted = o.moving_sessions.erase(moved.session_id) > 0;
  if (!moved.result) {
    if (wanted) OVIST_LOG_WARN(kTarget, "moving a session failed", {"session_id", id}, {"err", moved.result.error()});
    if (moved.cleared) co_await forget_move(o, moved.session_id);
    co_return;
  }
  auto copy = std::move(*moved.result);
  if (!wanted) {
    remove_unused_copy(o, moved.session_id, std::move(copy));
    co_return;
  }
  if (auto reason = co_await blocker(o, o, o, moved.session_id)) {
    OVIST_LOG_DEBUG(kTarget, "the session was opened while it moved; it moves later", {"session_id", id},
                    {"user", *reason});
    remove_unused_copy(o, moved.session_id, std::move(copy));
    co_return;
  }
  // A synced write: once it returns, a power cut leaves the library naming the copy, and only
  // then may the old folders go.
  auto switched = co_await library::sessions::move_session_dir(o.library, moved.session_id, copy.session_dir, moved.volume_id);
  if (!switched) {
    OVIST_LOG_ERROR(kTarget, "cannot switch a moved session", {"session_id", id}, {"err", switched.error().message()});
    remove_unused_copy(o, moved.session_id, std::move(copy));
    co_return;
  }
  if (!*switched) {
    remove_unused_copy(o, moved.session_id, std::move(copy));
    co_return;
  }

  const sfs::path old_dir = **switched;
  std::vector<sfs::path> old_folders;
  if (!fs::path_eq(old_dir, copy.session_dir)) old_folders.push_back(old_dir);
  if (auto old_derivatives = derivatives::session_folder_of_dir(old_dir, moved.session_id);
      old_derivatives && !(copy.derivatives_dir && fs::path_eq(*old_derivatives, *copy.derivatives_dir)))
    old_folders.push_back(*old_derivatives);
  // Removed off the orchestrator's task: the library no longer names them, and a disk that
  // stalls holds no command. The stored move goes once they are gone.
  remove_and_forget_later(o, moved.session_id, std::move(old_folders), [id](const std::string& err) {
    OVIST_LOG_WARN(kTarget, "cannot remove a moved session's old folder", {"session_id", id}, {"err", err});
  });
  // Strips read from the old derivative folder are read again from the new one.
  if (o.strips) o.strips->forget_session(moved.session_id);
  OVIST_LOG_INFO(kTarget, "session moved", {"session_id", id}, {"volume", moved.volume_id.to_string()});

  // A session trashed while it moved stays in the trash.
  auto session = co_await library::sessions::get_listed_session(o.library, moved.session_id);
  if (!session) {
    OVIST_LOG_WARN(kTarget, "cannot load a moved session", {"session_id", id}, {"err", session.error().message()});
  } else if (*session) {
    publish_event(o, st::DaemonEvent{st::DaemonEvent::SessionUpdated{std::move(**session)}});
  }
}

}  // namespace ovist_recorder::orchestrator::session_moves
