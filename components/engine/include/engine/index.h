// One session's sealed segments, readers' leases and the index.jsonl journal behind them. The
// capture side seals segments in, the orchestrator reads state and pins ranges, the job runner
// asks which segments cover a clip's range before a cut. Any thread may call any operation.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/store.h"
#include "protocol/library/media_range.h"
#include "protocol/library/segment.h"

namespace ovist_engine::index {

using ovist_protocol::library::MediaRange;
using ovist_protocol::library::SegmentInfo;

inline constexpr const char* kJournalName = "index.jsonl";

struct WrongSession {
  SessionId expected;
  SessionId got;
};
struct OutOfOrder {
  SegmentSeq expected;
  SegmentSeq got;
};
struct StartsBeforePrevious {
  SegmentSeq seq;
  MediaTime start;
  MediaTime previous_start;
};
struct JournalExists {
  std::filesystem::path path;
};
struct CorruptJournal {
  std::filesystem::path path;
  std::size_t line = 0;
  std::string source;  // the JSON reader's fault
};
struct EmptyJournal {
  std::filesystem::path path;
};
struct Io {
  std::filesystem::path path;
  OsError source;
};

struct SegmentIndexError {
  std::variant<WrongSession, OutOfOrder, StartsBeforePrevious, JournalExists, CorruptJournal, EmptyJournal, Io>
      value;

  std::string display() const;
  std::vector<std::string> causes() const;
  std::string debug() const;
};

// Why a range cannot be served; the texts belong to the cut's coverage error.
struct NotYetAvailable {
  MediaTime end;
  MediaTime sealed_until;
};
struct Expired {
  MediaTime start;
  MediaTime available_from;
};
struct Availability {
  std::variant<NotYetAvailable, Expired> value;

  std::string display() const;
  std::string debug() const;
  bool operator==(const Availability& o) const;
};

// A seal refused by the index, or (only as a clean-up report, see SealOutcome) a store failure.
struct SealError {
  struct Index {
    SegmentIndexError error;
  };
  // "deleting an evicted segment"
  struct Store {
    store::StoreError error;
  };
  // "syncing the segment file": the file could not be made durable, so it is not recorded.
  struct Sync {
    store::StoreError error;
  };
  std::variant<Index, Store, Sync> value;

  std::string display() const;
  std::vector<std::string> causes() const;
  std::string debug() const;
};

struct SealOutcome {
  std::vector<SegmentInfo> evicted;
  // Evicted segments whose files could not be deleted (each a SealError::Store), for the
  // caller to log; the seal itself succeeded.
  std::vector<SealError> cleanup_failures;
};

// The open journal file; closes with the last holder of the index.
class Journal {
 public:
  Journal(std::filesystem::path path, int fd, std::shared_ptr<ovist_runtime::files::FileOps> ops);
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;
  ~Journal();
  const std::filesystem::path& path() const { return path_; }
  int fd() const { return fd_; }
  ovist_runtime::files::FileOps& ops() const { return *ops_; }

 private:
  std::filesystem::path path_;
  int fd_;
  std::shared_ptr<ovist_runtime::files::FileOps> ops_;
};

struct IndexState {
  std::unique_ptr<Journal> journal;  // absent: the index lives only in memory
  SessionId session_id;
  std::map<std::uint32_t, SegmentInfo> sealed;
  MediaTime sealed_until{0};
  std::map<std::uint64_t, MediaRange> leases;
  std::uint64_t next_lease_id = 0;
  SegmentSeq next_seq{0};

  // The checks a new sealed segment must pass.
  std::expected<void, SegmentIndexError> check_seal(const SegmentInfo& segment) const;
  // The checks and updates of a seal, without the journal.
  std::expected<void, SegmentIndexError> replay_sealed(const SegmentInfo& segment);
  // Segments that overlap [start, end), ascending.
  std::vector<SegmentInfo> overlapping(MediaTime start, MediaTime end) const;
  // Seqs of segments ending at or before `cutoff`, walked in order up to the first that ends
  // later, skipping those a lease overlaps.
  std::vector<std::uint32_t> eviction_candidates(MediaTime cutoff) const;
  std::expected<std::vector<SegmentInfo>, Availability> coverage(MediaTime start, MediaTime end) const;
};

class SegmentIndex;

// A reader's hold on a range: no segment it overlaps is evicted while it lives.
class SegmentLease {
 public:
  SegmentLease(std::shared_ptr<SegmentIndex> index, std::uint64_t id, MediaRange range);
  SegmentLease(SegmentLease&&) noexcept = default;
  SegmentLease& operator=(SegmentLease&&) noexcept;
  SegmentLease(const SegmentLease&) = delete;
  SegmentLease& operator=(const SegmentLease&) = delete;
  ~SegmentLease();

  std::uint64_t id() const { return id_; }
  const MediaRange& range() const { return range_; }

 private:
  void release();
  std::shared_ptr<SegmentIndex> index_;
  std::uint64_t id_ = 0;
  MediaRange range_;
};

struct Covering {
  std::vector<SegmentInfo> segments;
  SegmentLease lease;
};

class SegmentIndex : public std::enable_shared_from_this<SegmentIndex> {
 public:
  static std::shared_ptr<SegmentIndex> new_shared(IndexState state, std::shared_ptr<store::SegmentStore> store,
                                                  std::optional<MediaTime> retention);

  SessionId session_id() const;
  MediaTime sealed_until() const;
  SegmentSeq next_seq() const;
  std::vector<SegmentInfo> list() const;
  void set_retention(std::optional<MediaTime> retention);
  SegmentLease lease(MediaTime start, MediaTime end);
  // Appends the segment (after making its file durable, when there is a journal), evicts what
  // the retention no longer keeps and deletes their files.
  std::expected<SealOutcome, SealError> seal(const SegmentInfo& segment);
  std::expected<Covering, Availability> covering(MediaTime start, MediaTime end);
  const std::shared_ptr<store::SegmentStore>& store() const { return store_; }

  // For tests and the lease: whether a lease id is still held.
  std::size_t lease_count() const;

  SegmentIndex(IndexState state, std::shared_ptr<store::SegmentStore> store, std::optional<MediaTime> retention);

 private:
  friend class SegmentLease;
  void release_lease(std::uint64_t id);
  std::expected<void, SegmentIndexError> append_sealed(const SegmentInfo& segment);
  std::expected<std::vector<SegmentInfo>, SegmentIndexError> evict(MediaTime cutoff);

  std::shared_ptr<store::SegmentStore> store_;
  mutable std::mutex lock_;
  IndexState state_;
  mutable std::mutex retention_lock_;
  std::optional<MediaTime> retention_;
};

// One journal line: the record's compact JSON and a line feed, in one write, then synced.
// `line` comes from the protocol's journal records. A failed write or sync cuts the file back to
// where it was.
std::expected<void, SegmentIndexError> write_line(const Journal& journal, std::string_view line);

// Creates `path` exclusively with its session line, synced with its folder.
std::expected<IndexState, SegmentIndexError> create_journal(std::shared_ptr<ovist_runtime::files::FileOps> ops,
                                                            const std::filesystem::path& path,
                                                            const SessionId& session);

struct OpenedJournal {
  IndexState state;
  // Seqs the journal lists as evicted (their files may still be on disk after a crash).
  std::vector<std::uint32_t> evicted;
};
// The one reader of index.jsonl: replays it, cuts a torn last line back, opens it for appending.
// Lines are read as UTF-8 with ill-formed sequences replaced; blank lines are skipped and not
// counted in line numbers.
std::expected<OpenedJournal, SegmentIndexError> read_journal(std::shared_ptr<ovist_runtime::files::FileOps> ops,
                                                             const std::filesystem::path& path,
                                                             bool open_for_append = true);

// A new session folder under the store's root with its journal; the root is created if missing.
std::expected<std::shared_ptr<SegmentIndex>, SegmentIndexError> create_session(
    std::shared_ptr<store::FolderSegmentStore> store, const SessionId& session, std::optional<MediaTime> retention);
// The index of a journal already read, without retention; deletes leftover files of the
// segments it lists as evicted.
std::shared_ptr<SegmentIndex> open_index(std::shared_ptr<store::SegmentStore> store, OpenedJournal opened);

}  // namespace ovist_engine::index
