// The start-up removal of session folders that hold nothing to keep and that the library does not
// name: what a power cut or a failure left of a deleted session (its journal marked removed), and
// the folder of a capture's start that stopped before its first segment (its journal naming the
// folder's own session and sealing nothing whole, or the folder holding nothing but a journal
// that names no session yet). Only a folder the library notes as this recorder's own is judged:
// another recorder may share the library folder or a volume, and its capture's folder looks the
// same. Any other folder the library does not name stays, logged once a start. A note, and a
// session found in a folder, that has no volume marking yet keeps the one its folder is seen
// under.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <optional>
#include <system_error>
#include <variant>
#include <vector>

#include "engine/index.h"
#include "engine/store.h"
#include "recorder/fs/entry_status.h"
#include "recorder/fs/path_compare.h"
#include "recorder/fs/remove_path.h"
#include "recorder/library/journal_replay.h"
#include "recorder/library/sessions.h"
#include "runtime/log.h"
#include "orchestrator/maintenance/folder_gone.h"
#include "orchestrator/maintenance/log_target.h"
#include "orchestrator/recovery/recovery.h"

namespace ovist_recorder::orchestrator::maintenance {
namespace {

namespace sfs = std::filesystem;
using ovist_protocol::SessionId;

struct LeftoverFolder {
  sfs::path dir;
  SessionId id;
};

enum class Leftover { keep, deleted, empty_start };

// The folders of others a start's log line names, of however many.
constexpr std::size_t kStrangersShown = 10;

// The session folders under each root, by their names. Blocking.
std::vector<LeftoverFolder> leftover_candidates(ovist_runtime::files::FileOps& files, const std::vector<sfs::path>& roots) {
  std::vector<LeftoverFolder> out;
  for (const auto& root : roots) {
    std::error_code ec;
    for (sfs::directory_iterator it(root / "sessions", ec), end; !ec && it != end; it.increment(ec)) {
      auto parsed = ovist_protocol::Uuid::parse(it->path().filename().string());
      if (!parsed) continue;
      if (!fs::is_folder(files, it->path())) continue;
      if (std::none_of(out.begin(), out.end(), [&](const LeftoverFolder& c) { return c.dir == it->path(); }))
        out.push_back(LeftoverFolder{it->path(), SessionId{*parsed}});
    }
  }
  return out;
}

bool regular_entry(ovist_runtime::files::FileOps& files, const sfs::path& p,
                   std::optional<std::uint64_t> size = std::nullopt) {
  auto there = ::ovist_recorder::fs::entry_status(files, p);
  if (!there || there->type != ovist_runtime::files::FileStatus::Type::regular) return false;
  return !size || there->size == *size;
}

// Whether the folder holds nothing but, at most, its journal. Blocking.
bool holds_only_journal(const sfs::path& dir) {
  std::error_code ec;
  for (sfs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename() != ovist_engine::index::kJournalName) return false;
  return !ec;
}

// What a folder the library does not name, and notes as this recorder's own, is. Blocking.
Leftover judge_leftover(std::shared_ptr<ovist_runtime::files::FileOps> files, const LeftoverFolder& c) {
  const auto journal = c.dir / ovist_engine::index::kJournalName;
  if (!regular_entry(*files, journal)) {
    if (regular_entry(*files, c.dir / library::kRemovedJournalName)) return Leftover::deleted;
    // A folder made and stopped before its journal was: nothing in it. A start writes its
    // journal before any segment, so a noted folder holding files but neither journal nor its
    // removal mark is what a removal cut short left (one entry at a time, the mark among them).
    return holds_only_journal(c.dir) ? Leftover::empty_start : Leftover::deleted;
  }
  auto opened = ovist_engine::index::read_journal(files, journal, false);
  // A journal whose first line never reached the disk, alone in its folder, holds nothing.
  if (!opened && std::holds_alternative<ovist_engine::index::EmptyJournal>(opened.error().value))
    return holds_only_journal(c.dir) ? Leftover::empty_start : Leftover::keep;
  // Unreadable, or another session's: not proved ours.
  if (!opened || opened->state.session_id != c.id) return Leftover::keep;
  for (const auto& [seq, segment] : opened->state.sealed) {
    const auto file = ovist_engine::store::segment_file(c.dir.parent_path(), ovist_engine::SegmentKey{c.id, segment.seq});
    if (regular_entry(*files, file, segment.size.value)) return Leftover::keep;
  }
  return Leftover::empty_start;
}

// The marking a folder that is there lies under: read before and after the folder is looked at,
// so a drive mounted or unmounted meanwhile gives none. Blocking.
std::optional<ovist_protocol::Uuid> marking_seen(ovist_runtime::files::FileOps& files, const sfs::path& dir,
                                                 const std::vector<ovist_protocol::library::StorageVolume>& volumes) {
  auto before = folder_marking(files, dir, volumes);
  if (!before) return std::nullopt;
  if (!fs::is_folder(files, dir)) return std::nullopt;
  if (folder_marking(files, dir, volumes) != before) return std::nullopt;
  return before;
}

// The sessions an older start-up took in from folders, and kept without the marking their
// folder lay under: each whose folder is there now keeps the marking it lies under, the only
// proof its folder can later be gone for good by.
ovist_runtime::Task<void> keep_found_markings(const RecoveryInputs& in) {
  auto found = co_await library::sessions::found_sessions(in.lib);
  if (!found) {
    OVIST_LOG_ERROR(kTarget, "cannot list the sessions found in folders", {"err", found.error().message()});
    co_return;
  }
  std::vector<std::pair<SessionId, sfs::path>> unmarked;
  for (const auto& f : *found)
    if (!f.found_under) unmarked.emplace_back(f.id, f.dir);
  if (unmarked.empty() || !in.files) co_return;
  auto looking = in.pool->spawn([unmarked, files = in.files,
                                 volumes = in.pc_settings.disk.volumes.value_or(
                                     std::vector<ovist_protocol::library::StorageVolume>{})] {
    std::vector<std::pair<SessionId, ovist_protocol::Uuid>> out;
    for (const auto& [id, dir] : unmarked)
      if (auto marking = marking_seen(*files, dir, volumes)) out.emplace_back(id, *marking);
    return out;
  });
  auto seen = co_await looking.join();
  if (!seen) co_return;
  for (const auto& [id, marking] : *seen) {
    auto kept = co_await library::sessions::keep_found_marking(in.lib, id, marking);
    if (!kept)
      OVIST_LOG_WARN(kTarget, "cannot keep the volume marking a found session's folder lies under",
                     {"session_id", id.to_string()}, {"err", kept.error().message()});
  }
}

}  // namespace

ovist_runtime::Task<void> remove_leftover_sessions(const RecoveryInputs& in) {
  std::vector<sfs::path> roots;
  if (!in.pc_settings.disk.library_dir.empty()) roots.emplace_back(in.pc_settings.disk.library_dir);
  for (const auto& v : in.pc_settings.disk.volumes.value_or(std::vector<ovist_protocol::library::StorageVolume>{}))
    roots.emplace_back(v.path);
  if (roots.empty() || !in.pool || !in.files) co_return;
  co_await keep_found_markings(in);
  auto noted = co_await library::sessions::own_folders(in.lib);
  if (!noted) {
    OVIST_LOG_ERROR(kTarget, "cannot read which session folders are this recorder's", {"err", noted.error().message()});
    co_return;
  }
  // Each job named before its await: GCC 12 mishandles a call or a lambda within a co_await's
  // operand.
  auto listing = in.pool->spawn([roots, files = in.files] { return leftover_candidates(*files, roots); });
  auto listed = co_await listing.join();
  if (!listed) co_return;
  std::vector<SessionId> forget;
  std::vector<std::string> strangers;
  for (const auto& c : *listed) {
    auto named = co_await library::sessions::session_dir(in.lib, c.id);
    if (!named) {
      OVIST_LOG_ERROR(kTarget, "cannot look up a session folder's session", {"dir", c.dir.string()},
                      {"err", named.error().message()});
      co_return;
    }
    if (*named) continue;
    const bool own = std::any_of(noted->begin(), noted->end(), [&](const library::sessions::OwnFolder& n) {
      return n.id == c.id && ::ovist_recorder::fs::path_eq(n.dir, c.dir);
    });
    if (!own) {
      strangers.push_back(c.dir.string());
      continue;
    }
    auto judging = in.pool->spawn([files = in.files, c] { return judge_leftover(files, c); });
    auto judged = co_await judging.join();
    if (!judged || *judged == Leftover::keep) continue;
    if (*judged == Leftover::deleted)
      OVIST_LOG_INFO(kTarget, "removing what was left of a deleted session", {"session_id", c.id.to_string()},
                     {"dir", c.dir.string()});
    else
      OVIST_LOG_WARN(kTarget, "removing the empty folder of a capture that never recorded",
                     {"session_id", c.id.to_string()}, {"dir", c.dir.string()});
    auto gone = co_await ::ovist_recorder::fs::remove_path(*in.pool, in.files, c.dir);
    if (!gone) OVIST_LOG_WARN(kTarget, "cannot remove a session folder", {"dir", c.dir.string()}, {"err", gone.error()});
  }
  // One line a start, however many there are: a library folder another recorder shares may hold
  // all of its sessions.
  if (!strangers.empty()) {
    const std::size_t shown = std::min<std::size_t>(strangers.size(), kStrangersShown);
    OVIST_LOG_WARN(kTarget,
                   "session folders the library does not name and this recorder cannot prove it made; left as they are",
                   {"count", static_cast<std::uint64_t>(strangers.size())},
                   {"dirs", fmt::format("{}", fmt::join(strangers.begin(), strangers.begin() + static_cast<std::ptrdiff_t>(shown), ","))});
  }
  // The notes whose session has its row, or whose folder is gone: a removal that ended, a start
  // that removed its own folder.
  std::vector<std::pair<sfs::path, std::optional<ovist_protocol::Uuid>>> dirs;
  for (const auto& n : *noted) dirs.emplace_back(n.dir, n.marked_under);
  std::vector<ovist_protocol::library::StorageVolume> listed_volumes =
      in.pc_settings.disk.volumes.value_or(std::vector<ovist_protocol::library::StorageVolume>{});
  struct Look {
    bool present = true;
    // A note without a marking whose folder is there: the marking it lies under now.
    std::optional<ovist_protocol::Uuid> marking;
  };
  auto checking = in.pool->spawn([dirs, files = in.files, listed_volumes] {
    std::vector<Look> out;
    for (const auto& [dir, marked_under] : dirs) {
      // A folder that cannot be looked at (a volume that does not answer as it should) counts
      // as there: only one known gone for good is forgotten (`folder_gone.h`).
      Look look;
      look.present = !(files && session_folder_gone(*files, dir, listed_volumes, marked_under));
      if (files && !marked_under) look.marking = marking_seen(*files, dir, listed_volumes);
      out.push_back(look);
    }
    return out;
  });
  auto looked = co_await checking.join();
  if (!looked) co_return;
  for (std::size_t i = 0; i < noted->size(); ++i) {
    const auto& n = (*noted)[i];
    auto named = co_await library::sessions::session_dir(in.lib, n.id);
    if (!named) co_return;
    if (*named || !(*looked)[i].present) {
      forget.push_back(n.id);
    } else if (const auto& marking = (*looked)[i].marking) {
      auto kept = co_await library::sessions::keep_note_marking(in.lib, n.id, *marking);
      if (!kept)
        OVIST_LOG_WARN(kTarget, "cannot keep the volume marking a noted session folder lies under",
                       {"session_id", n.id.to_string()}, {"err", kept.error().message()});
    }
  }
  if (forget.empty()) co_return;
  auto forgotten = co_await library::sessions::forget_own_folders(in.lib, std::move(forget));
  if (!forgotten)
    OVIST_LOG_WARN(kTarget, "cannot drop the notes of session folders that are gone", {"err", forgotten.error().message()});
}

}  // namespace ovist_recorder::orchestrator::maintenance
