// The segment index: sealing with journal lines written and synced before the state changes,
// eviction by retention, leases, coverage, and the journal's creation and replay.
#include "engine/index.h"

#include <algorithm>
#include <cerrno>
#include <limits>

#include "debug_form.h"
#include "mp4/media_times.h"
#include "runtime/checked.h"
#include "protocol/library/segment_journal.h"
#include "protocol/text/utf8.h"
#include "runtime/files/read_file.h"
#include "runtime/files/safe_write.h"
#include "overload.h"
#include "runtime/files/footage_modes.h"

namespace ovist_engine::index {

namespace {

namespace pl = ovist_protocol::library;
namespace files = ovist_runtime::files;

// The first moment after the segment, so a segment spans start up to but not including this value.
// The sum is unchecked; read_journal tests the same sum with checked::add before it lets a segment
// into the state.
std::int64_t end_of(const SegmentInfo& s) { return s.start.value + s.duration.value; }

SegmentIndexError io(const std::filesystem::path& path, OsError e) { return SegmentIndexError{Io{path, std::move(e)}}; }

// Beside the journal while it is written anew.
constexpr const char* kRewriteSuffix = ".new";
// A journal holds a line of a few hundred bytes a segment: this is millions of segments, far past
// any session's; a larger one is damaged, and refused before it is held.
constexpr std::size_t kMaxJournalBytes = std::size_t{1} << 30;

// The journal cut back to `kept` (its lines up to the last line feed): written anew beside it,
// synced, renamed over it and its folder synced, all through the file seam, so that a power cut
// leaves the old journal or the new one whole. The new file's descriptor, open for writing at its
// end, when `keep_open` (otherwise closed, and -1).
std::expected<int, SegmentIndexError> rewrite_journal(files::FileOps& ops, const std::filesystem::path& path,
                                                      std::string_view kept, bool keep_open) {
  // A bare file name has an empty parent path; "." stands in so that there is a folder to sync.
  const auto folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  const auto temp = std::filesystem::path(path.string() + kRewriteSuffix);
  // What a rewrite that a crash stopped left.
  (void)ops.remove(temp);
  // Creation is exclusive and would fail on a leftover file, hence the removal just before it.
  auto fd = ops.create_new(temp, files::kFootageFileMode);
  if (!fd) return std::unexpected(io(temp, fd.error()));
  auto fail = [&](OsError e) -> std::expected<int, SegmentIndexError> {
    (void)ops.close(*fd);
    (void)ops.remove(temp);
    // Each use of this helper comes before a successful rename, so the old journal is still in
    // place, and the error names that journal rather than the temporary file.
    return std::unexpected(io(path, std::move(e)));
  };
  // A write may take part of the buffer, so the loop goes on with what is left. Zero bytes written
  // counts as a failure, since otherwise the loop would not end.
  for (auto rest = kept; !rest.empty();) {
    auto n = ops.write(*fd, rest);
    if (!n) return fail(n.error());
    if (*n == 0) return fail(OsError{OsError::Kind::other, "failed to write whole buffer"});
    rest.remove_prefix(*n);
  }
  // The bytes must be on disk before the rename; otherwise a power cut could leave the journal's
  // name on a file with missing contents.
  if (auto synced = ops.sync(*fd); !synced) return fail(synced.error());
  if (auto moved = ops.rename(temp, path); !moved) return fail(moved.error());
  // The temporary name is gone by now, so there is nothing to remove. The shortened journal
  // already stands at path even though an error is returned.
  if (auto synced = ops.sync_directory(folder); !synced) {
    (void)ops.close(*fd);
    return std::unexpected(io(path, synced.error()));
  }
  // Ownership of the descriptor passes to the caller; read_journal wraps it in a Journal.
  if (keep_open) return *fd;
  (void)ops.close(*fd);
  return -1;
}

}  // namespace

// ---- errors ----

std::string SegmentIndexError::display() const {
  return std::visit(
      Overload{
          [](const WrongSession& e) {
            return fmt::format("segment belongs to session {}, index is for {}", e.got.to_string(),
                               e.expected.to_string());
          },
          [](const OutOfOrder& e) {
            return fmt::format("segment {} is out of order; next expected is {}", e.got.value, e.expected.value);
          },
          [](const StartsBeforePrevious& e) {
            return fmt::format("segment {} starts at {}, not after the previous one at {}", e.seq.value,
                               debug::time(e.start), debug::time(e.previous_start));
          },
          [](const JournalExists& e) { return fmt::format("segment index journal {} already exists", e.path.string()); },
          [](const CorruptJournal& e) {
            return fmt::format("segment index journal {} line {} is invalid", e.path.string(), e.line);
          },
          [](const EmptyJournal& e) { return fmt::format("segment index journal {} is empty", e.path.string()); },
          [](const Io& e) { return fmt::format("i/o on segment index journal {}", e.path.string()); },
      },
      value);
}

// Gives the parser's message for a corrupt line and the system's message for an I/O failure, both
// of which display() leaves out.
std::vector<std::string> SegmentIndexError::causes() const {
  if (const auto* c = std::get_if<CorruptJournal>(&value)) return {c->source};
  if (const auto* e = std::get_if<Io>(&value)) return {e->source.message};
  return {};
}

std::string SegmentIndexError::debug() const {
  return std::visit(
      Overload{
          [](const WrongSession& e) {
            return fmt::format("WrongSession {{ expected: {}, got: {} }}", debug::session(e.expected),
                               debug::session(e.got));
          },
          [](const OutOfOrder& e) {
            return fmt::format("OutOfOrder {{ expected: {}, got: {} }}", debug::seq(e.expected), debug::seq(e.got));
          },
          [](const StartsBeforePrevious& e) {
            return fmt::format("StartsBeforePrevious {{ seq: {}, start: {}, previous_start: {} }}", debug::seq(e.seq),
                               debug::time(e.start), debug::time(e.previous_start));
          },
          [](const JournalExists& e) { return fmt::format("JournalExists {{ path: {} }}", debug::path(e.path)); },
          [](const CorruptJournal& e) {
            return fmt::format("CorruptJournal {{ path: {}, line: {}, source: {} }}", debug::path(e.path), e.line,
                               debug::quote_text(e.source));
          },
          [](const EmptyJournal& e) { return fmt::format("EmptyJournal {{ path: {} }}", debug::path(e.path)); },
          [](const Io& e) {
            return fmt::format("Io {{ path: {}, source: {} }}", debug::path(e.path), debug::os(e.source));
          },
      },
      value);
}

std::string Availability::display() const {
  return std::visit(Overload{
                        [](const NotYetAvailable& a) {
                          return fmt::format("range ends at {}, but segments are sealed only until {}",
                                             debug::time(a.end), debug::time(a.sealed_until));
                        },
                        [](const Expired& a) {
                          return fmt::format("range starts at {}, but media before {} was discarded",
                                             debug::time(a.start), debug::time(a.available_from));
                        },
                    },
                    value);
}

std::string Availability::debug() const {
  return std::visit(Overload{
                        [](const NotYetAvailable& a) {
                          return fmt::format("NotYetAvailable {{ end: {}, sealed_until: {} }}", debug::time(a.end),
                                             debug::time(a.sealed_until));
                        },
                        [](const Expired& a) {
                          return fmt::format("Expired {{ start: {}, available_from: {} }}", debug::time(a.start),
                                             debug::time(a.available_from));
                        },
                    },
                    value);
}

// Compares the debug texts, so two values are equal when the kind matches and both times print
// alike.
bool Availability::operator==(const Availability& o) const { return debug() == o.debug(); }

// An index error shows its own text with no layer added, while Store and Sync name the step and
// leave the inner text to causes().
std::string SealError::display() const {
  return std::visit(Overload{
                        [](const Index& e) { return e.error.display(); },
                        [](const Store&) { return std::string("deleting an evicted segment"); },
                        [](const Sync&) { return std::string("syncing the segment file"); },
                    },
                    value);
}

// Index passes on the inner causes alone, because display() already shows the inner text; putting
// it in front here would repeat it.
std::vector<std::string> SealError::causes() const {
  return std::visit(Overload{
                        [](const Index& e) { return e.error.causes(); },
                        [](const Store& e) {
                          auto out = e.error.causes();
                          out.insert(out.begin(), e.error.display());
                          return out;
                        },
                        [](const Sync& e) {
                          auto out = e.error.causes();
                          out.insert(out.begin(), e.error.display());
                          return out;
                        },
                    },
                    value);
}

std::string SealError::debug() const {
  return std::visit(Overload{
                        [](const Index& e) { return fmt::format("Index({})", e.error.debug()); },
                        [](const Store& e) { return fmt::format("Store({})", e.error.debug()); },
                        [](const Sync& e) { return fmt::format("Sync({})", e.error.debug()); },
                    },
                    value);
}

// ---- journal ----

Journal::Journal(std::filesystem::path path, int fd, std::shared_ptr<files::FileOps> ops)
    : path_(std::move(path)), fd_(fd), ops_(std::move(ops)) {}

// The Journal owns the descriptor, and its shared ops_ keeps the file seam alive long enough for
// this close. A negative descriptor means there is nothing to close.
Journal::~Journal() {
  if (fd_ >= 0) (void)ops_->close(fd_);
}

// Appends the line as given and syncs it, adding no line feed; the text must bring its own,
// because read_journal treats a tail without one as torn. Callers change the state after this
// succeeds.
std::expected<void, SegmentIndexError> write_line(const Journal& journal, std::string_view line) {
  // The line goes at the file's end, wherever the descriptor stands.
  auto status = journal.ops().status(journal.fd());
  if (!status) return std::unexpected(io(journal.path(), status.error()));
  // Both the offset for the write and the length to cut back to on failure.
  const std::uint64_t before = status->size;
  auto fail = [&](OsError e) -> std::expected<void, SegmentIndexError> {
    // A line never stays half-written: the next record starts on a line of its own.
    (void)journal.ops().truncate(journal.fd(), before);
    return std::unexpected(io(journal.path(), std::move(e)));
  };
  // Continues after a partial write: with 300 bytes in the file and a 120-byte line, a first write
  // of 50 leaves 70 bytes to go at offset 350.
  for (std::uint64_t at = before; !line.empty();) {
    auto n = journal.ops().write_at(journal.fd(), line, at);
    if (!n) return fail(n.error());
    if (*n == 0) return fail(OsError{OsError::Kind::other, "failed to write whole buffer"});
    line.remove_prefix(*n);
    at += *n;
  }
  // A failed sync also cuts the line off, since the caller will treat the record as not written
  // and leave its state as it was.
  if (auto s = journal.ops().sync(journal.fd()); !s) return fail(s.error());
  return {};
}

// Creates the file exclusively and writes the session record as its first line, which read_journal
// requires. The returned state has no segments yet and owns the open journal.
std::expected<IndexState, SegmentIndexError> create_journal(std::shared_ptr<files::FileOps> ops,
                                                            const std::filesystem::path& path,
                                                            const SessionId& session) {
  auto fd = ops->create_new(path, files::kFootageFileMode);
  if (!fd) {
    // An existing journal gets its own error, so a caller can tell a session that is already there
    // from a disk failure.
    if (fd.error().kind == OsError::Kind::already_exists) return std::unexpected(SegmentIndexError{JournalExists{path}});
    return std::unexpected(io(path, fd.error()));
  }
  IndexState state;
  state.session_id = session;
  state.journal = std::make_unique<Journal>(path, *fd, ops);
  if (auto w = write_line(*state.journal, pl::journal_line(pl::Record{pl::SessionRecord{session}})); !w) {
    // Closes the descriptor before the file is removed. Without the removal, a second attempt
    // would meet the leftover and report JournalExists.
    state.journal.reset();
    (void)ops->remove(path);
    return std::unexpected(w.error());
  }
  const auto folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  // Syncing the file does not make its name durable; the folder entry needs its own sync.
  if (auto s = ops->sync_directory(folder); !s) {
    state.journal.reset();
    (void)ops->remove(path);
    return std::unexpected(io(path, s.error()));
  }
  return state;
}

// Rebuilds the state by running each record through the same checks as a live seal. A tail without
// a line feed is dropped from the replay and then cut from the file, also when the journal is not
// opened for appending.
std::expected<OpenedJournal, SegmentIndexError> read_journal(std::shared_ptr<files::FileOps> ops,
                                                             const std::filesystem::path& path,
                                                             bool open_for_append) {
  auto text = files::read_regular_file(*ops, path, {.max_bytes = kMaxJournalBytes});
  if (!text) return std::unexpected(io(path, text.error()));
  std::string_view rest = *text;
  const bool torn = !rest.empty() && rest.back() != '\n';
  // Keeps everything up to the last line feed: "A\nB\nC" has it at offset 3, so 4 bytes stay. With
  // no line feed at all nothing stays, and the journal ends up reported as empty.
  if (torn) rest = rest.substr(0, rest.rfind('\n') == std::string_view::npos ? 0 : rest.rfind('\n') + 1);
  // Taken now because the loop consumes rest; the rewrite further down needs this length.
  const std::size_t whole = rest.size();

  OpenedJournal out;
  IndexState& state = out.state;
  std::size_t line_no = 0;
  while (!rest.empty()) {
    // After the cut above, whatever remains ends in a line feed, so the search succeeds on each
    // pass.
    const auto lf = rest.find('\n');
    auto line = rest.substr(0, lf);
    rest.remove_prefix(lf + 1);
    // Blank lines are skipped before the count goes up, so the number in an error counts records,
    // not physical lines.
    if (line.find_first_not_of(" \t\r\f\v") == std::string_view::npos) continue;
    ++line_no;
    auto record = ovist_protocol::json::from_json<pl::Record>(ovist_protocol::text::lossy_utf8(line));
    if (!record) return std::unexpected(SegmentIndexError{CorruptJournal{path, line_no, record.error().display()}});
    // The first record must name the session, because check_seal compares each later segment with
    // it. A session record further down matches neither branch below and is passed over.
    if (line_no == 1) {
      const auto* session = record->get<pl::SessionRecord>();
      if (!session) return std::unexpected(SegmentIndexError{EmptyJournal{path}});
      state.session_id = session->session_id;
      continue;
    }
    if (const auto* sealed = record->get<pl::SealedRecord>()) {
      // A segment's start and end, however its line came to be, are times that the cuts and the
      // derivatives can add to and rescale.
      const auto& segment = sealed->segment;
      // The checked sum comes first, because replay_sealed adds start and duration without an
      // overflow test.
      const auto end = ovist_runtime::checked::add<std::int64_t>(segment.start.value, segment.duration.value);
      if (!end || !mp4::within_media_time(segment.start.value) || !mp4::within_media_time(*end)) {
        return std::unexpected(SegmentIndexError{CorruptJournal{
            path, line_no,
            fmt::format("segment {} starts at {} and lasts {}, past the largest media time", segment.seq.value,
                        segment.start.value, segment.duration.value)}});
      }
      if (auto ok = state.replay_sealed(segment); !ok) return std::unexpected(ok.error());
    } else if (const auto* evicted = record->get<pl::EvictedRecord>()) {
      // Removes the segment but leaves next_seq and sealed_until alone, so numbering goes on after
      // an eviction. Erasing a number that is not present does nothing.
      state.sealed.erase(evicted->seq.value);
      // Remembered so that open_index can delete files that outlived their record.
      out.evicted.push_back(evicted->seq.value);
    }
  }
  // Reached for an empty file, for blank lines alone, and for a single torn line. It comes before
  // the rewrite, so such a file is left untouched.
  if (line_no == 0) return std::unexpected(SegmentIndexError{EmptyJournal{path}});
  if (torn) {
    // Happens after the whole replay has succeeded, so a journal with a bad record is not altered.
    // Cutting the tail also lets the next record begin on a line of its own.
    auto rewritten = rewrite_journal(*ops, path, std::string_view(*text).substr(0, whole), open_for_append);
    if (!rewritten) return std::unexpected(rewritten.error());
    if (open_for_append) state.journal = std::make_unique<Journal>(path, *rewritten, ops);
  } else if (open_for_append) {
    auto fd = ops->open_existing(path);
    if (!fd) return std::unexpected(io(path, fd.error()));
    state.journal = std::make_unique<Journal>(path, *fd, ops);
  }
  return out;
}

// ---- state ----

std::expected<void, SegmentIndexError> IndexState::check_seal(const SegmentInfo& segment) const {
  if (segment.session_id != session_id) {
    return std::unexpected(SegmentIndexError{WrongSession{session_id, segment.session_id}});
  }
  // Repeats and gaps are both refused: with 5 expected, 4 and 6 each give OutOfOrder.
  if (segment.seq != next_seq) return std::unexpected(SegmentIndexError{OutOfOrder{next_seq, segment.seq}});
  // When eviction has emptied the map there is no previous start to compare, and the number alone
  // decides.
  if (!sealed.empty()) {
    const auto& previous = sealed.rbegin()->second;
    // Equal starts are refused as well, so starts strictly increase along the map's order.
    if (previous.start.value >= segment.start.value) {
      return std::unexpected(SegmentIndexError{StartsBeforePrevious{segment.seq, segment.start, previous.start}});
    }
  }
  return {};
}

// Shared by the replay and by live seals. A refused segment leaves the state unchanged.
std::expected<void, SegmentIndexError> IndexState::replay_sealed(const SegmentInfo& segment) {
  if (auto ok = check_seal(segment); !ok) return ok;
  next_seq = SegmentSeq{segment.seq.value + 1};
  // A later segment can end earlier: after one covering 0 to 10, one covering 5 to 7 leaves the
  // value at 10.
  sealed_until = MediaTime{std::max(sealed_until.value, end_of(segment))};
  sealed[segment.seq.value] = segment;
  return {};
}

// Results come in sequence order, because the map is ordered by number; coverage relies on that
// when it compares neighbours.
std::vector<SegmentInfo> IndexState::overlapping(MediaTime start, MediaTime end) const {
  std::vector<SegmentInfo> out;
  for (const auto& [seq, s] : sealed) {
    // Touching ends do not overlap: a segment covering 0 to 4 is not in the range 4 to 8.
    if (s.start.value < end.value && start.value < end_of(s)) out.push_back(s);
  }
  return out;
}

// Numbers of the segments that end at or before the cutoff and overlap no lease. With segments 0
// to 2, 2 to 4 and 4 to 6, a cutoff of 4 and a lease on 0 to 1, just the second is returned.
std::vector<std::uint32_t> IndexState::eviction_candidates(MediaTime cutoff) const {
  std::vector<std::uint32_t> out;
  for (const auto& [seq, s] : sealed) {
    // Stops at the first segment that reaches past the cutoff, so nothing after it is considered.
    if (end_of(s) > cutoff.value) break;
    const bool leased = std::any_of(leases.begin(), leases.end(), [&](const auto& l) {
      return l.second.start.value < end_of(s) && s.start.value < l.second.end.value;
    });
    // A leased segment is skipped without ending the scan, so eviction can leave a hole in the
    // numbering. coverage has to allow for that.
    if (!leased) out.push_back(seq);
  }
  return out;
}

// Returns the segments for a range when they form an unbroken run over it. Otherwise the error
// says whether the end is not sealed yet or which start is still available.
std::expected<std::vector<SegmentInfo>, Availability> IndexState::coverage(MediaTime start, MediaTime end) const {
  if (end.value > sealed_until.value) return std::unexpected(Availability{NotYetAvailable{end, sealed_until}});
  auto candidates = overlapping(start, end);
  // Finds the start of the unbroken run that leads up to end, walking backwards. If no segment
  // starts before end, the value stays at end.
  std::int64_t available_from = end.value;
  {
    auto it = sealed.rbegin();
    while (it != sealed.rend() && it->second.start.value >= end.value) ++it;
    if (it != sealed.rend()) {
      available_from = it->second.start.value;
      std::uint32_t current = it->first;
      // Stops at the first missing number. With segments 0 (0 to 2), 2 (4 to 6) and 3 (6 to 8) and
      // a request for 1 to 7, it goes from 6 to 4 and stops, so media is available from 4.
      for (++it; it != sealed.rend() && it->first + 1 == current; ++it) {
        available_from = it->second.start.value;
        current = it->first;
      }
    }
  }
  bool ok = !candidates.empty();
  // Continuity is judged by number, not by time: the hole left by an evicted segment fails the
  // test, while a time gap between neighbouring numbers passes.
  for (std::size_t i = 1; ok && i < candidates.size(); ++i) ok = candidates[i].seq.value == candidates[i - 1].seq.value + 1;
  // Segment 0 may begin after the requested start, since no earlier segment existed that could
  // have been discarded.
  if (ok) ok = candidates.front().start.value <= start.value || candidates.front().seq.value == 0;
  if (ok) ok = end_of(candidates.back()) >= end.value;
  if (ok) return candidates;
  return std::unexpected(Availability{Expired{start, MediaTime{available_from}}});
}

// ---- the shared index ----

SegmentIndex::SegmentIndex(IndexState state, std::shared_ptr<store::SegmentStore> store,
                           std::optional<MediaTime> retention)
    : store_(std::move(store)), state_(std::move(state)), retention_(retention) {}

// Ownership by shared_ptr is required, because lease and covering call shared_from_this.
std::shared_ptr<SegmentIndex> SegmentIndex::new_shared(IndexState state, std::shared_ptr<store::SegmentStore> store,
                                                       std::optional<MediaTime> retention) {
  return std::make_shared<SegmentIndex>(std::move(state), std::move(store), retention);
}

SessionId SegmentIndex::session_id() const {
  std::lock_guard g(lock_);
  return state_.session_id;
}
MediaTime SegmentIndex::sealed_until() const {
  std::lock_guard g(lock_);
  return state_.sealed_until;
}
SegmentSeq SegmentIndex::next_seq() const {
  std::lock_guard g(lock_);
  return state_.next_seq;
}
std::vector<SegmentInfo> SegmentIndex::list() const {
  std::lock_guard g(lock_);
  std::vector<SegmentInfo> out;
  out.reserve(state_.sealed.size());
  for (const auto& [seq, s] : state_.sealed) out.push_back(s);
  return out;
}
std::size_t SegmentIndex::lease_count() const {
  std::lock_guard g(lock_);
  return state_.leases.size();
}
// Evicts nothing by itself; the next seal reads the new value. An empty optional switches eviction
// off.
void SegmentIndex::set_retention(std::optional<MediaTime> retention) {
  std::lock_guard g(retention_lock_);
  retention_ = retention;
}

// Protects the range from eviction without checking that segments cover it, so it may name media
// that is not sealed yet. The lease shares ownership of the index and keeps it alive.
SegmentLease SegmentIndex::lease(MediaTime start, MediaTime end) {
  std::lock_guard g(lock_);
  const auto id = state_.next_lease_id++;
  state_.leases[id] = MediaRange{start, end};
  return SegmentLease(shared_from_this(), id, MediaRange{start, end});
}

// Frees nothing at once; segments that were held back become candidates again at a later seal. An
// unknown id is ignored.
void SegmentIndex::release_lease(std::uint64_t id) {
  std::lock_guard g(lock_);
  state_.leases.erase(id);
}

// Looks up the segments and registers the lease under one hold of the lock. With two separate
// steps, a seal in between could evict what was just found.
std::expected<Covering, Availability> SegmentIndex::covering(MediaTime start, MediaTime end) {
  std::lock_guard g(lock_);
  auto segments = state_.coverage(start, end);
  if (!segments) return std::unexpected(segments.error());
  const auto id = state_.next_lease_id++;
  state_.leases[id] = MediaRange{start, end};
  return Covering{std::move(*segments), SegmentLease(shared_from_this(), id, MediaRange{start, end})};
}

// Takes no lock; seal calls it with lock_ held. The journal line is on disk before the state
// changes, so the index does not announce a segment that a restart would forget. Without a
// journal, only memory is updated.
std::expected<void, SegmentIndexError> SegmentIndex::append_sealed(const SegmentInfo& segment) {
  // The checks first, so a refused segment writes nothing.
  if (auto ok = state_.check_seal(segment); !ok) return ok;
  if (state_.journal) {
    auto line = pl::journal_line(pl::Record{pl::SealedRecord{segment}});
    if (auto w = write_line(*state_.journal, line); !w) return w;
  }
  return state_.replay_sealed(segment);
}

// Also runs with lock_ held. It drops entries from the index and returns them, leaving the files
// to the caller.
std::expected<std::vector<SegmentInfo>, SegmentIndexError> SegmentIndex::evict(MediaTime cutoff) {
  std::vector<SegmentInfo> out;
  for (auto seq : state_.eviction_candidates(cutoff)) {
    if (state_.journal) {
      auto line = pl::journal_line(pl::Record{pl::EvictedRecord{SegmentSeq{seq}}});
      if (auto w = write_line(*state_.journal, line); !w) return std::unexpected(w.error());
    }
    // Follows the journal line, so a segment whose line could not be written stays in the index.
    auto node = state_.sealed.extract(seq);
    out.push_back(node.mapped());
  }
  return out;
}

// Runs in a fixed order: check, sync the segment file, journal the seal, evict, then delete files
// once the lock is released. Each step relies on the one before it being durable or accepted.
std::expected<SealOutcome, SealError> SegmentIndex::seal(const SegmentInfo& segment) {
  std::optional<MediaTime> retention;
  {
    std::lock_guard g(retention_lock_);
    // Copied under its own lock and released before lock_ is taken, so the two locks are not held
    // together.
    retention = retention_;
  }
  SealOutcome outcome;
  {
    std::unique_lock g(lock_);
    // Refuses a wrong segment before the file sync; append_sealed repeats the check before writing
    // its line.
    if (auto ok = state_.check_seal(segment); !ok) return std::unexpected(SealError{SealError::Index{ok.error()}});
    if (state_.journal && store_) {
      // The line may only name a file that survives a power cut.
      if (auto synced = store_->sync(SegmentKey{segment.session_id, segment.seq}); !synced) {
        return std::unexpected(SealError{SealError::Sync{synced.error()}});
      }
    }
    if (auto a = append_sealed(segment); !a) return std::unexpected(SealError{SealError::Index{a.error()}});
    if (retention) {
      // With sealed_until at 100 and a retention of 30 the cutoff is 70. A retention of 0 makes
      // the cutoff sealed_until itself, so even the segment just sealed goes unless a lease covers
      // it. Saturating keeps the subtraction from wrapping.
      auto evicted = evict(MediaTime{ovist_runtime::checked::saturating_sub<std::int64_t>(state_.sealed_until.value, retention->value)});
      if (!evicted) return std::unexpected(SealError{SealError::Index{evicted.error()}});
      outcome.evicted = std::move(*evicted);
    }
  }
  // Deletion happens outside the lock, so readers do not wait for it. The evicted lines are
  // already synced, and a crash here leaves files that open_index deletes.
  for (const auto& s : outcome.evicted) {
    if (!store_) break;
    if (auto removed = store_->remove(SegmentKey{s.session_id, s.seq}); !removed) {
      // Collected rather than returned as the error, because the new segment is already sealed and
      // the remaining files still need their turn.
      outcome.cleanup_failures.push_back(SealError{SealError::Store{removed.error()}});
    }
  }
  return outcome;
}

SegmentLease::SegmentLease(std::shared_ptr<SegmentIndex> index, std::uint64_t id, MediaRange range)
    : index_(std::move(index)), id_(id), range_(range) {}

// Gives up the current lease before taking over the other. The self-assignment test matters, since
// release would otherwise drop the very lease being kept.
SegmentLease& SegmentLease::operator=(SegmentLease&& o) noexcept {
  if (this != &o) {
    release();
    // Leaves the source without an index, so its destructor releases nothing.
    index_ = std::move(o.index_);
    id_ = o.id_;
    range_ = o.range_;
  }
  return *this;
}

SegmentLease::~SegmentLease() { release(); }

// Clearing index_ makes a second call do nothing, and lets go of the share that kept the index
// alive.
void SegmentLease::release() {
  if (index_) index_->release_lease(id_);
  index_.reset();
}

// ---- session folders ----

std::expected<std::shared_ptr<SegmentIndex>, SegmentIndexError> create_session(
    std::shared_ptr<store::FolderSegmentStore> store, const SessionId& session, std::optional<MediaTime> retention) {
  const auto dir = store::session_dir(store->root(), session);
  // Works from the outside in: each new folder's name is synced in its parent before anything is
  // built inside it.
  if (auto root = files::create_directories(store->ops(), store->root(), files::kFootageFolderMode); !root) {
    return std::unexpected(io(store->root(), root.error()));
  }
  // The root may be new too (a volume's first session): its name reaches the disk as well.
  if (const auto above = store->root().parent_path(); !above.empty() && above != store->root())
    if (auto synced = store->ops().sync_directory(above); !synced) return std::unexpected(io(store->root(), synced.error()));
  // An existing folder is accepted. Whether the session itself exists is settled by the exclusive
  // creation of its journal, which then reports JournalExists.
  if (auto made = store->ops().create_directory(dir, files::kFootageFolderMode); !made && made.error().kind != OsError::Kind::already_exists) {
    return std::unexpected(io(dir, made.error()));
  }
  // Runs even if the folder was already there, as an earlier attempt may have made it without
  // getting this far.
  if (auto synced = store->ops().sync_directory(store->root()); !synced) return std::unexpected(io(dir, synced.error()));
  auto state = create_journal(store->shared_ops(), dir / kJournalName, session);
  if (!state) return std::unexpected(state.error());
  return SegmentIndex::new_shared(std::move(*state), store, retention);
}

// Turns a replayed journal into a live index. The store must not be null when the journal lists
// evictions, because it is used here without a test.
std::shared_ptr<SegmentIndex> open_index(std::shared_ptr<store::SegmentStore> store, OpenedJournal opened) {
  // A crash between an evicted line and the file's deletion leaves the file behind.
  for (auto seq : opened.evicted) {
    // The test spares a number that the replay still holds, as when its evicted record came before
    // its sealed one. A failed deletion is ignored and tried again at the next opening.
    if (!opened.state.sealed.contains(seq)) (void)store->remove(SegmentKey{opened.state.session_id, SegmentSeq{seq}});
  }
  // Starts without retention, so seals evict nothing until set_retention is called.
  return SegmentIndex::new_shared(std::move(opened.state), std::move(store), std::nullopt);
}

}  // namespace ovist_engine::index
