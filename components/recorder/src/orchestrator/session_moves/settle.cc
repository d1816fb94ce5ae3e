// The start-up settlement of the session moves a restart or a power cut stopped, by the moves the
// library stored: only the folders a stored move names are touched, and a copy goes only while
// the folder the library names holds every segment it lists at its recorded size. Where that
// folder is not whole, both are kept and the library is pointed at the copy that is. Working
// folders ("{session}.part") no stored move names are another recorder's, or a user's: kept.
#include <fmt/format.h>

#include <map>
#include <set>
#include <system_error>
#include <vector>

#include "recorder/derivatives/folders.h"
#include "recorder/fs/entry_status.h"
#include "recorder/fs/path_compare.h"
#include "recorder/fs/remove_path.h"
#include "recorder/library/session_moves.h"
#include "recorder/library/sessions.h"
#include "runtime/log.h"
#include "orchestrator/recovery/recovery.h"

namespace ovist_recorder::orchestrator::session_moves {
namespace {

namespace sfs = std::filesystem;
using library::session_moves::StoredMove;

constexpr std::string_view kSettleTarget = "ovist_recorder::orchestrator::session_moves";
constexpr std::string_view kSettleWorkingSuffix = ".part";

sfs::path working_name(const sfs::path& final_folder, const ovist_protocol::SessionId& session) {
  return final_folder.parent_path() / (session.to_string() + std::string(kSettleWorkingSuffix));
}

// Whether two names reach one folder: the same text, or another name of it (a link, or a path
// edited to the same place). Unsure counts as the same: nothing is removed on a guess. Blocking.
bool names_one_folder(const sfs::path& a, const sfs::path& b) {
  if (fs::path_eq(a, b)) return true;
  std::error_code ec;
  // direct look: the seam's status holds no device and inode, which only tell two names apart.
  return sfs::equivalent(a, b, ec) || (ec && ec != std::errc::no_such_file_or_directory);
}

// Whether anything stands at a path (a link counts: removing it removes the link alone); none
// when that cannot be told. Blocking.
std::optional<bool> stands_at(ovist_runtime::files::FileOps& files, const sfs::path& p) {
  auto there = fs::entry_status(files, p);
  if (there || fs::is_link_refusal(there.error(), p)) return true;
  if (there.error().kind == ovist_runtime::files::IoError::Kind::not_found) return false;
  return std::nullopt;
}

// Whether `folder` holds every segment of the session at its recorded size, each found by its
// place below the library's folder `own`. A segment stored outside `own`, or anything that
// cannot be looked at, makes the folder not whole. Blocking.
bool whole(ovist_runtime::files::FileOps& files, const sfs::path& folder, const sfs::path& own,
           const std::vector<library::sessions::SegmentRow>& segments) {
  if (!fs::is_folder(files, folder)) return false;
  for (const auto& s : segments) {
    const auto rel = s.path.lexically_relative(own);
    if (rel.empty() || *rel.begin() == "..") return false;
    const auto there = fs::entry_status(files, folder / rel);
    if (!there || there->type != ovist_runtime::files::FileStatus::Type::regular) return false;
    if (there->size != s.segment.size.value) return false;
  }
  return true;
}

// A decision about one stored move, taken on the pool from what the disk shows.
struct Settlement {
  // Folders to remove, in order.
  std::vector<sfs::path> remove;
  // The whole copy the library is to name instead of its own folder, with its volume.
  std::optional<std::pair<sfs::path, ovist_protocol::VolumeId>> repoint;
  // Nothing may go: none of the session's folders is whole.
  bool none_whole = false;
  // A folder that may go could not be looked at: it stays, and so does the stored move.
  bool unsure = false;
};

Settlement decide(ovist_runtime::files::FileOps& files, const StoredMove& m, const sfs::path& own,
                  const std::vector<library::sessions::SegmentRow>& segments) {
  Settlement out;
  const bool at_target = names_one_folder(own, m.to_dir);
  const bool at_source = !at_target && names_one_folder(own, m.from_dir);
  const auto derivatives_of = [&](const sfs::path& dir) { return derivatives::session_folder_of_dir(dir, m.session); };
  std::vector<sfs::path> working;
  working.push_back(working_name(m.to_dir, m.session));
  if (auto d = derivatives_of(m.to_dir)) working.push_back(working_name(*d, m.session));
  if (!at_target && !at_source) {
    // The library names neither end of the move: nothing of it is known to be unused.
    out.none_whole = !whole(files, own, own, segments);
    return out;
  }
  const sfs::path& other = at_target ? m.from_dir : m.to_dir;
  if (whole(files, own, own, segments)) {
    std::vector<sfs::path> candidates;
    candidates.push_back(other);
    if (auto d = derivatives_of(other)) candidates.push_back(*d);
    for (auto& w : working) candidates.push_back(std::move(w));
    const auto own_derivatives = derivatives_of(own);
    for (auto& c : candidates) {
      if (names_one_folder(c, own) || (own_derivatives && names_one_folder(c, *own_derivatives))) continue;
      const auto there = stands_at(files, c);
      if (!there) out.unsure = true;
      if (there.value_or(false)) out.remove.push_back(std::move(c));
    }
    return out;
  }
  const std::optional<ovist_protocol::VolumeId> volume = at_target ? m.from_volume : std::optional(m.to_volume);
  if (volume && whole(files, other, own, segments)) out.repoint.emplace(other, *volume);
  else out.none_whole = true;
  return out;
}

// The working folders below `roots` that no stored move names. Blocking.
std::vector<sfs::path> unnamed_working_folders(ovist_runtime::files::FileOps& files, const std::vector<sfs::path>& roots,
                                               const std::vector<StoredMove>& moves) {
  std::vector<sfs::path> named;
  for (const auto& m : moves) {
    named.push_back(working_name(m.to_dir, m.session));
    if (auto d = derivatives::session_folder_of_dir(m.to_dir, m.session)) named.push_back(working_name(*d, m.session));
  }
  std::vector<sfs::path> out;
  for (const auto& root : roots) {
    for (const auto& folder : {root / "sessions", root / "derivatives" / "sessions"}) {
      std::error_code ec;
      for (sfs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.ends_with(kSettleWorkingSuffix)) continue;
        if (!ovist_protocol::SessionId::parse(std::string_view(name).substr(0, name.size() - kSettleWorkingSuffix.size())))
          continue;
        if (!fs::is_folder(files, it->path())) continue;
        if (std::none_of(named.begin(), named.end(), [&](const sfs::path& n) { return fs::path_eq(n, it->path()); }))
          out.push_back(it->path());
      }
    }
  }
  return out;
}

// One stored move: the folders it no longer needs go, or the library is pointed at the whole
// copy; the move is forgotten unless a removal failed, which the next start tries again.
ovist_runtime::Task<void> settle_one(const RecoveryInputs& in, const StoredMove& m) {
  const auto id = m.session.to_string();
  auto own = co_await library::sessions::session_dir(in.lib, m.session);
  if (!own) {
    OVIST_LOG_ERROR(kSettleTarget, "cannot settle an interrupted session move", {"session_id", id}, {"err", own.error().message()});
    co_return;
  }
  std::vector<sfs::path> remove;
  bool unsure = false;
  if (!*own) {
    // The session was deleted: only the move's working folders are surely its own.
    remove.push_back(working_name(m.to_dir, m.session));
    if (auto d = derivatives::session_folder_of_dir(m.to_dir, m.session)) remove.push_back(working_name(*d, m.session));
    std::erase_if(remove, [&in](const sfs::path& p) { return !stands_at(*in.files, p).value_or(false); });
  } else {
    auto segments = co_await library::sessions::list_segments(in.lib, m.session);
    if (!segments) {
      OVIST_LOG_ERROR(kSettleTarget, "cannot settle an interrupted session move", {"session_id", id},
                      {"err", segments.error().message()});
      co_return;
    }
    auto look = [files = in.files, m, dir = **own, rows = std::move(*segments)] { return decide(*files, m, dir, rows); };
    auto handle = in.pool->spawn(std::move(look));
    auto decided = co_await handle.join();
    if (!decided) {
      OVIST_LOG_ERROR(kSettleTarget, "cannot settle an interrupted session move", {"session_id", id},
                      {"err", decided.error().message()});
      co_return;
    }
    if (decided->none_whole) {
      OVIST_LOG_WARN(kSettleTarget, "no folder of a moved session is whole; every one is kept", {"session_id", id},
                     {"dir", (**own).string()}, {"from", m.from_dir.string()}, {"to", m.to_dir.string()});
    } else if (decided->repoint) {
      const auto& [copy, volume] = *decided->repoint;
      auto switched = co_await library::sessions::move_session_dir(in.lib, m.session, copy, volume);
      if (!switched) {
        OVIST_LOG_ERROR(kSettleTarget, "cannot switch a moved session", {"session_id", id}, {"err", switched.error().message()});
        co_return;
      }
      OVIST_LOG_WARN(kSettleTarget, "a moved session's folder is not whole; the library names its whole copy, and both are kept",
                     {"session_id", id}, {"dir", (**own).string()}, {"copy", copy.string()});
    }
    remove = std::move(decided->remove);
    unsure = decided->unsure;
  }
  bool all = !unsure;
  for (const auto& folder : remove) {
    OVIST_LOG_INFO(kSettleTarget, "removing what an interrupted session move left", {"dir", folder.string()});
    auto gone = co_await ::ovist_recorder::fs::remove_path(*in.pool, in.files, folder);
    if (!gone) {
      all = false;
      OVIST_LOG_WARN(kSettleTarget, "cannot remove what an interrupted session move left", {"err", gone.error()});
    }
  }
  if (!all) co_return;
  // On the disk before the stored move is forgotten, which a power cut must not keep alone.
  if (!remove.empty()) {
    auto durable = [files = in.files, remove] {
      for (const auto& folder : remove)
        if (folder.has_parent_path() && !files->sync_directory(folder.parent_path())) return false;
      return true;
    };
    auto handle = in.pool->spawn(std::move(durable));
    auto synced = co_await handle.join();
    if (!synced || !*synced) co_return;
  }
  if (auto forgot = co_await library::session_moves::forget(in.lib, m.session); !forgot)
    OVIST_LOG_WARN(kSettleTarget, "cannot forget a finished session move", {"session_id", id}, {"err", forgot.error().message()});
}

}  // namespace

ovist_runtime::Task<void> settle_interrupted_moves(const RecoveryInputs& in) {
  auto moves = co_await library::session_moves::list(in.lib);
  if (!moves) {
    OVIST_LOG_ERROR(kSettleTarget, "cannot list stored session moves", {"err", moves.error().message()});
    co_return;
  }
  for (const auto& m : *moves) co_await settle_one(in, m);

  if (!in.pc_settings.disk.volumes) co_return;
  std::vector<sfs::path> roots;
  for (const auto& v : *in.pc_settings.disk.volumes) roots.emplace_back(v.path);
  auto look = [files = in.files, roots = std::move(roots), named = std::move(*moves)] {
    return unnamed_working_folders(*files, roots, named);
  };
  auto handle = in.pool->spawn(std::move(look));
  auto found = co_await handle.join();
  if (!found) co_return;
  for (const auto& folder : *found)
    OVIST_LOG_INFO(kSettleTarget, "a session move's working folder that no stored move names is kept", {"dir", folder.string()});
}

}  // namespace ovist_recorder::orchestrator::session_moves
