// Session folders and the cache of their open segment indexes.
#include "recorder/library/segment_store.h"

#include <fmt/format.h>

#include "engine/store.h"
#include "runtime/files/safe_write.h"
#include "runtime/files/footage_modes.h"

namespace ovist_recorder::library::segment_store {

namespace index = ovist_engine::index;

// Joins the error's own text and its causes with colons, as in `a: b: c`.
std::string error_text(const SegmentIndexError& error) {
  std::string out = error.display();
  for (const auto& cause : error.causes()) {
    out += ": ";
    out += cause;
  }
  return out;
}

// A null `ops` falls back to the POSIX file operations, so the methods can use `ops_` without a
// check.
SegmentIndexes::SegmentIndexes(std::shared_ptr<files::FileOps> ops)
    : ops_(ops ? std::move(ops) : std::make_shared<files::PosixFileOps>()) {}

// Hands back the index already held for this session if one is alive, without looking at `dir`.
// Otherwise it reads the journal in `dir`, which must name the same session, so a wrong folder is
// an error and not another session's index.
MediaResult<std::shared_ptr<SegmentIndex>> SegmentIndexes::open_session_dir(const std::filesystem::path& dir,
                                                                            const ovist_protocol::SessionId& session) {
  // Entries are weak: once the last user lets go, the lock fails and the journal is read again.
  if (auto it = entries_.find(session); it != entries_.end())
    if (auto held = it->second.lock()) return held;
  // The store is rooted at the parent folder, which a bare name lacks and `/` has only as itself.
  if (!dir.has_parent_path() || dir.parent_path() == dir)
    return std::unexpected(MediaError{fmt::format("{} is not a session directory", dir.string())});
  auto journal = index::read_journal(ops_, dir / index::kJournalName);
  if (!journal) return std::unexpected(MediaError{error_text(journal.error())});
  if (journal->state.session_id != session)
    return std::unexpected(MediaError{fmt::format("{} indexes session {}, not {}", dir.string(),
                                                  journal->state.session_id.to_string(), session.to_string())});
  auto store = std::make_shared<ovist_engine::store::FolderSegmentStore>(dir.parent_path(), ops_);
  return insert(session, index::open_index(std::move(store), std::move(*journal)));
}

MediaResult<std::shared_ptr<SegmentIndex>> SegmentIndexes::create_session_dir(
    const std::filesystem::path& root, const ovist_protocol::SessionId& session,
    std::optional<ovist_protocol::MediaTime> retention) {
  auto store = std::make_shared<ovist_engine::store::FolderSegmentStore>(root, ops_);
  const auto dir = ovist_engine::store::session_dir(root, session);
  // The folder must exist before the engine writes the journal into it.
  if (auto made = files::create_directories(*ops_, dir, files::kFootageFolderMode); !made)
    return std::unexpected(MediaError{fmt::format("cannot create {}: {}", dir.string(), made.error().message)});
  // The engine syncs the root, then writes the session line and syncs the journal and its folder.
  auto created = index::create_session(std::move(store), session, retention);
  if (!created) return std::unexpected(MediaError{error_text(created.error())});
  return insert(session, std::move(*created));
}

// An expired entry may linger until the next insert, so being in the map is not enough.
bool SegmentIndexes::is_open(const ovist_protocol::SessionId& session) const {
  const auto it = entries_.find(session);
  return it != entries_.end() && !it->second.expired();
}

std::shared_ptr<SegmentIndex> SegmentIndexes::insert(const ovist_protocol::SessionId& session,
                                                     std::shared_ptr<SegmentIndex> index) {
  // Sweeping here keeps the map from growing with each session ever opened. The caller gets the
  // strong pointer; the map alone keeps no index alive.
  std::erase_if(entries_, [](const auto& e) { return e.second.expired(); });
  entries_[session] = index;
  return index;
}

}  // namespace ovist_recorder::library::segment_store
