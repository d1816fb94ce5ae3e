// The session folders and their segment journals (index.jsonl): creating a new session's folder
// and journal, replaying an existing one (cutting back a last line a crash left half-written),
// and the cache that hands every holder of a session the one open index. The index itself is
// the media engine's; the cache is built over it with a factory.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "protocol/id.h"
#include "protocol/library/segment_journal.h"
#include "runtime/files/file_ops.h"

namespace ovist_recorder {
namespace files = ovist_runtime::files;
}  // namespace ovist_recorder

namespace ovist_recorder::library::segment_store {

namespace pl = ovist_protocol::library;

inline constexpr std::string_view kJournalName = "index.jsonl";

// A journal failure: its kind, its own text, and the texts of what caused it, innermost last.
struct SegmentIndexError {
  enum class Kind { wrong_session, out_of_order, starts_before_previous, already_exists, invalid_line, empty, io };
  Kind kind = Kind::io;
  std::string text;
  std::vector<std::string> causes;
  bool operator==(const SegmentIndexError&) const = default;
};
template <class T>
using JournalResult = std::expected<T, SegmentIndexError>;

// The error's text, then ": " and each cause in turn.
std::string error_text(const SegmentIndexError& error);

// A failure of the cache's operations: "session media: {message}".
struct MediaError {
  std::string message;
  std::string text() const { return "session media: " + message; }
  bool operator==(const MediaError&) const = default;
};
template <class T>
using MediaResult = std::expected<T, MediaError>;

// A journal open for appending. Each append writes one whole line and syncs it before it
// returns, so a record reported written survives a power loss; a failed append cuts the file
// back to where it was. Move-only; one holder at a time (the index serialises its appends).
class JournalFile {
 public:
  JournalFile(std::shared_ptr<files::FileOps> ops, int fd, std::filesystem::path path)
      : ops_(std::move(ops)), fd_(fd), path_(std::move(path)) {}
  JournalFile(JournalFile&& o) noexcept : ops_(std::move(o.ops_)), fd_(o.fd_), path_(std::move(o.path_)) { o.fd_ = -1; }
  JournalFile& operator=(JournalFile&&) = delete;
  JournalFile(const JournalFile&) = delete;
  ~JournalFile();

  JournalResult<void> append(const pl::Record& record);
  const std::filesystem::path& path() const { return path_; }

 private:
  std::shared_ptr<files::FileOps> ops_;
  int fd_;
  std::filesystem::path path_;
};

// What a segment index is built from: the journal open for appending and what it recorded.
struct JournalState {
  std::filesystem::path path;
  JournalFile file;
  // The session, the held segments by seq, the next seq and the sealed edge.
  pl::JournalState replay;
};

// Replays the journal. A last line without its line feed is dropped and, once the replay has
// succeeded, cut off the file and synced; blank lines are skipped and not counted.
JournalResult<JournalState> read_journal(const std::shared_ptr<files::FileOps>& ops, const std::filesystem::path& path);
// Creates the journal (it must not exist) with its `session` line, written and synced.
JournalResult<JournalState> open_journal_file(const std::shared_ptr<files::FileOps>& ops,
                                              const ovist_protocol::SessionId& session,
                                              const std::filesystem::path& path);

// The steps of the cache's two operations that touch the disk.
// `dir`'s journal, checked to be `session`'s; the sessions root is `dir`'s parent.
MediaResult<JournalState> open_session_files(const std::shared_ptr<files::FileOps>& ops, const std::filesystem::path& dir,
                                             const ovist_protocol::SessionId& session);
// `root`/<session>/ and its journal; the folder, the root and the journal are synced.
MediaResult<JournalState> create_session_files(const std::shared_ptr<files::FileOps>& ops,
                                               const std::filesystem::path& root,
                                               const ovist_protocol::SessionId& session);

// The indexes open at the moment, by session. Entries never keep an index alive; dead ones are
// removed before every insert. Used from one task only (the orchestrator's), so it has no lock.
template <class Index, class Retention>
class SegmentIndexes {
 public:
  // Builds an index from a journal, the sessions root and the retention.
  using Factory =
      std::function<std::shared_ptr<Index>(JournalState, const std::filesystem::path&, std::optional<Retention>)>;

  SegmentIndexes(std::shared_ptr<files::FileOps> ops, Factory make) : ops_(std::move(ops)), make_(std::move(make)) {}

  // The index held for the session if any (the folder is then not looked at), else one replayed
  // from the folder's journal.
  MediaResult<std::shared_ptr<Index>> open_session_dir(const std::filesystem::path& dir,
                                                       const ovist_protocol::SessionId& session) {
    if (auto it = entries_.find(session); it != entries_.end())
      if (auto held = it->second.lock()) return held;
    auto journal = open_session_files(ops_, dir, session);
    if (!journal) return std::unexpected(std::move(journal.error()));
    return insert(session, make_(std::move(*journal), dir.parent_path(), std::nullopt));
  }

  MediaResult<std::shared_ptr<Index>> create_session_dir(const std::filesystem::path& root,
                                                         const ovist_protocol::SessionId& session,
                                                         std::optional<Retention> retention) {
    auto journal = create_session_files(ops_, root, session);
    if (!journal) return std::unexpected(std::move(journal.error()));
    return insert(session, make_(std::move(*journal), root, std::move(retention)));
  }

  std::size_t entries() const { return entries_.size(); }

 private:
  std::shared_ptr<Index> insert(const ovist_protocol::SessionId& session, std::shared_ptr<Index> index) {
    std::erase_if(entries_, [](const auto& e) { return e.second.expired(); });
    entries_[session] = index;
    return index;
  }

  std::shared_ptr<files::FileOps> ops_;
  Factory make_;
  std::unordered_map<ovist_protocol::SessionId, std::weak_ptr<Index>> entries_;
};

}  // namespace ovist_recorder::library::segment_store
