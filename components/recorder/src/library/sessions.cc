// Session and segment rows, and the operations on them.
#include "recorder/library/sessions.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <unordered_set>

#include <algorithm>
#include <limits>

#include "protocol/catalog/catalog_change.h"
#include "recorder/library/changes.h"
#include "recorder/library/open.h"
#include "passed_over.h"
#include "try.h"

namespace ovist_recorder::library::sessions {
namespace {

namespace cat = ovist_protocol::catalog;
namespace games = ovist_protocol::games;

// The two words the CHECK on the `kind` column accepts; `parse_kind` reads them back.
std::string_view kind_text(pl::SessionKind kind) { return kind == pl::SessionKind::full ? "full" : "buffer"; }

LibraryResult<std::uint32_t> u32_column(const sql::Statement& row, int index) {
  LIB_TRY(v, sql::int_column(row, index));
  // Stored integers are signed and 64 bits wide. A stored -1 or 4294967296 is refused here, where
  // the cast below would turn them into 4294967295 and 0.
  if (v < 0 || v > 0xFFFFFFFFLL)
    return std::unexpected(LibraryError::sqlite(fmt::format("Integer {} out of range at index {}", v, index)));
  return static_cast<std::uint32_t>(v);
}

LibraryResult<Bytes> bytes_column(const sql::Statement& row, int index) {
  LIB_TRY(v, sql::size_column(row, index));
  return Bytes{v};
}

// The stamp of a volume's marking, stored as its text; text that is no id, or a column of
// another type, reads as none: a stamp that does not read proves nothing.
LibraryResult<std::optional<ovist_protocol::Uuid>> stamp_column(const sql::Statement& row, int index) {
  // A failed column read is dropped here instead of passed on. With LIB_TRY a bad stamp would make
  // the whole row unreadable, and `found_sessions` and `read_own_folders` would lose the session
  // or note along with its stamp.
  auto text = sql::text_column_opt(row, index);
  if (!text || !*text) return std::optional<ovist_protocol::Uuid>();
  auto parsed = ovist_protocol::Uuid::parse(**text);
  if (!parsed) return std::optional<ovist_protocol::Uuid>();
  return std::optional<ovist_protocol::Uuid>(*parsed);
}

// No stamp is stored as NULL, the state `keep_note_marking` and `keep_found_marking` look for
// before they fill one in.
std::optional<std::string> stamp_text(const std::optional<ovist_protocol::Uuid>& stamp) {
  if (!stamp) return std::nullopt;
  return stamp->to_string();
}

// A stored volume id; text that is no id reads as none.
LibraryResult<std::optional<VolumeId>> volume_column(const sql::Statement& row, int index) {
  // Only text that is no id is forgiven. A column that cannot be read as optional text still fails
  // the row, unlike in `stamp_column`.
  LIB_TRY(text, sql::text_column_opt(row, index));
  if (!text) return std::optional<VolumeId>();
  auto id = VolumeId::parse(*text);
  if (!id) return std::optional<VolumeId>();
  return std::optional<VolumeId>(*id);
}

// A segment row as the log and errors name it: its session and its number as stored.
std::string segment_name(const sql::Statement& row, const SessionId& session) {
  // Column 0 is shown as stored, not parsed, because the number itself may be what failed to read.
  // Any query passed to `read_segments` must therefore select the number first.
  return fmt::format("{} segment {}", session.to_string(), shown_column(row, 0));
}

// Every segment row `st` yields. One that does not read fails the whole read, naming the row:
// moves, uploads, cuts and playback need each segment, and one left out would leave its file
// behind or a hole in the footage. A listing passes over such a row instead (`passed`).
LibraryResult<std::vector<SegmentRow>> read_segments(sql::Statement& st, const SessionId& session,
                                                     PassedOver* passed = nullptr) {
  std::vector<SegmentRow> out;
  for (;;) {
    LIB_TRY(more, st.step());  // rows: each read or named
    if (!more) return out;
    auto seg = segment_from_row(st, session);
    if (seg) {
      out.push_back(std::move(*seg));
    } else if (passed) {
      // The row is named while the statement still stands on it; the next step would move on to
      // another row.
      passed->row(segment_name(st, session), seg.error());
    } else {
      return std::unexpected(LibraryError::sqlite(
          fmt::format("{} cannot be read: {}", segment_name(st, session), seg.error().detail())));
    }
  }
}

// The shared body of `list_segments` and `list_readable_segments`: the segments not dropped, in
// sequence order. `readable` decides whether a bad row is passed over or fails the read.
Op<std::vector<SegmentRow>> session_segments(Library lib, SessionId session, bool readable) {
  return lib.call([session, readable](Db& db) -> LibraryResult<std::vector<SegmentRow>> {
    LIB_TRY(st, db.conn.prepare(fmt::format(
                    "SELECT {} FROM segments WHERE session_id = ?1 AND dropped_at IS NULL ORDER BY seq",
                    kSegmentColumns)));
    LIB_CHECK(sql::bind(st, 1, session));
    PassedOver passed("segments");
    return read_segments(st, session, readable ? &passed : nullptr);
  });
}

cat::CatalogEntity session_entity(const SessionId& id) { return cat::CatalogEntity{cat::SessionEntity{id}}; }

}  // namespace

// Reads column 2, so it fits only queries that select the kind third. An unknown word is an error,
// not a default kind.
LibraryResult<pl::SessionKind> parse_kind(const sql::Statement& row) {
  LIB_TRY(text, sql::text_column(row, 2));
  if (text == "full") return pl::SessionKind::full;
  if (text == "buffer") return pl::SessionKind::buffer;
  return std::unexpected(LibraryError::conversion(2, fmt::format("unknown session kind `{}`", text)));
}

// Positions follow the shared session column list, so a change there must be matched here. The
// volume is the one column whose bad text is forgiven; malformed JSON, an unknown kind or a bad id
// fails the whole session.
LibraryResult<pl::Session> session_from_row(const sql::Statement& row) {
  pl::Session s;
  LIB_TRY(id, sql::uuid_column(row, 0));
  LIB_TRY(device, sql::uuid_column(row, 1));
  LIB_TRY(kind, parse_kind(row));
  LIB_TRY(game, sql::from_json_text_opt<games::GameRef>(row, 3));
  LIB_TRY(started, sql::int_column(row, 4));
  LIB_TRY(ended, sql::int_column_opt(row, 5));
  LIB_TRY(sealed, sql::int_column(row, 6));
  LIB_TRY(tracks, sql::from_json_text<std::vector<pl::TrackInfo>>(row, 7));
  LIB_TRY(targets, sql::from_json_text<std::vector<pl::StorageTarget>>(row, 8));
  LIB_TRY(matches, sql::from_json_text<std::vector<games::MatchSummary>>(row, 9));
  LIB_TRY(kept, bytes_column(row, 10));
  LIB_TRY(volume, volume_column(row, 11));
  LIB_TRY(end_sent, sql::int_column_opt(row, 12));
  LIB_TRY(acked, bytes_column(row, 13));

  // State and placements are not read from columns of their own. They are derived from these facts
  // on each read, so setting an end time or a volume is enough to change what the next read
  // reports.
  pl::StoredSessionFacts facts;
  facts.device_id = DeviceId{device};
  facts.volume_id = volume;
  facts.started_at = UnixMillis{started};
  if (ended) facts.ended_at = UnixMillis{*ended};
  facts.sealed_edge = MediaTime{sealed};
  facts.kept_bytes = kept;
  // NULL leaves `cloud` unset, meaning no stream. A stored 0 is different: it still makes a
  // stream, with its end not yet sent.
  if (end_sent) facts.cloud = pl::StoredSessionFacts::CloudStream{*end_sent != 0, acked};

  s.id = SessionId{id};
  s.device_id = facts.device_id;
  s.kind = kind;
  s.game = std::move(game);
  s.started_at = facts.started_at;
  s.state = pl::derive_state(facts);
  s.tracks = std::move(tracks);
  s.targets = std::move(targets);
  s.matches = std::move(matches);
  s.size = kept;
  s.placements = pl::derive_placements(facts);
  return s;
}

// Finds the session whether or not it is in the trash; `get_listed_session` is the one that hides
// trashed sessions. An unknown id gives an empty value, while a row that does not read gives an
// error.
LibraryResult<std::optional<pl::Session>> read_session(Connection& conn, const SessionId& id) {
  LIB_TRY(st, conn.prepare(fmt::format("SELECT {} FROM sessions s WHERE s.id = ?1", kSessionColumns)));
  LIB_CHECK(sql::bind(st, 1, id));
  LIB_TRY(row, st.step());  // one row: by its key
  if (!row) return std::optional<pl::Session>();
  LIB_TRY(s, session_from_row(st));
  return std::optional<pl::Session>(std::move(s));
}

// The session id is taken from the caller, since no column read here holds it. The query must have
// selected rows of that same session.
LibraryResult<SegmentRow> segment_from_row(const sql::Statement& row, const SessionId& session) {
  LIB_TRY(seq, u32_column(row, 0));
  LIB_TRY(start, sql::int_column(row, 1));
  LIB_TRY(duration, sql::int_column(row, 2));
  LIB_TRY(size, bytes_column(row, 3));
  LIB_TRY(path, sql::text_column(row, 4));
  return SegmentRow{pl::SegmentInfo{session, SegmentSeq{seq}, MediaTime{start}, MediaTime{duration}, size},
                    std::filesystem::path(std::move(path))};
}

// Logs the session as it stands now. Call it after the row has been changed and within the same
// transaction: the read then sees the new values, and the log entry is committed together with
// them.
LibraryResult<void> record_session_upserted(Db& db, const SessionId& id) {
  LIB_TRY(s, read_session(db.conn, id));
  // With no row there is nothing to log, and that is a success. A setter called with an unknown id
  // thus changes nothing, logs nothing and reports no error.
  if (!s) return {};
  const auto at = ovist_protocol::now_ms();
  return changes::append(db, at, cat::CatalogChangeKind{cat::SessionUpserted{std::move(*s)}});
}

// Session records.

Op<void> insert_session(Library lib, NewSession s) {
  // The JSON is made before the library call, so a value that cannot be encoded comes back as a
  // ready error and no transaction is begun.
  std::optional<std::string> game;
  if (s.game) {
    auto g = sql::to_json_text(*s.game);
    if (!g) return detail::ReadyError{std::move(g.error())};
    game = std::move(*g);
  }
  auto tracks = sql::to_json_text(s.tracks);
  if (!tracks) return detail::ReadyError{std::move(tracks.error())};
  auto targets = sql::to_json_text(s.targets);
  if (!targets) return detail::ReadyError{std::move(targets.error())};
  return lib.call([s = std::move(s), game = std::move(game), tracks = std::move(*tracks),
                               targets = std::move(*targets)](Db& db) -> LibraryResult<void> {
    LIB_TRY(tx, Transaction::begin(db.conn));
    // Columns not named here take their defaults: the seal starts at 0, the matches at `[]`, and
    // the end time, volume and deletion time at NULL. It is a plain INSERT, so an id already
    // stored is an error and replaces nothing.
    LIB_TRY(st, db.conn.prepare("INSERT INTO sessions (id, device_id, kind, game, started_at, tracks, targets, dir) "
                                "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"));
    LIB_CHECK(sql::bind_all(st, s.id, s.device_id, kind_text(s.kind), game, s.started_at, tracks, targets, s.dir));
    LIB_CHECK(st.run());
    // From this commit on the session row names the folder, so the note is no longer needed. Both
    // changes share the transaction: at no commit is a noted folder left with neither a note nor a
    // row.
    LIB_TRY(noted, db.conn.prepare("DELETE FROM own_session_folders WHERE session_id = ?1"));
    LIB_CHECK(sql::bind(noted, 1, s.id));
    LIB_CHECK(noted.run());
    LIB_CHECK(record_session_upserted(db, s.id));
    return tx.commit();
  });
}

// Only the first end counts. Ending a session again, or one that is unknown, changes no row, logs
// nothing and returns 0, so the caller can tell whether this call was the one that ended it.
Op<std::int64_t> end_session(Library lib, SessionId id, UnixMillis ended_at) {
  return lib.call([id, ended_at](Db& db) -> LibraryResult<std::int64_t> {
    LIB_TRY(tx, Transaction::begin(db.conn));
    LIB_TRY(st, db.conn.prepare("UPDATE sessions SET ended_at = ?2 WHERE id = ?1 AND ended_at IS NULL"));
    LIB_CHECK(sql::bind_all(st, id, ended_at));
    LIB_CHECK(st.run());
    // Taken at once, because the count speaks of the latest write and the change log below adds a
    // write of its own.
    const std::int64_t changed = db.conn.changes();
    if (changed > 0) LIB_CHECK(record_session_upserted(db, id));
    LIB_CHECK(tx.commit());
    return changed;
  });
}

// Logs the session even when it already had this kind; there is no check for a real change as in
// `end_session`.
Op<void> set_session_kind(Library lib, SessionId id, pl::SessionKind kind) {
  return lib.call([id, kind](Db& db) -> LibraryResult<void> {
    LIB_TRY(tx, Transaction::begin(db.conn));
    LIB_TRY(st, db.conn.prepare("UPDATE sessions SET kind = ?2 WHERE id = ?1"));
    LIB_CHECK(sql::bind_all(st, id, kind_text(kind)));
    LIB_CHECK(st.run());
    LIB_CHECK(record_session_upserted(db, id));
    return tx.commit();
  });
}

// Writing `matches` also fires the `clips_fts_matches` trigger, which rebuilds the search rows of
// all the session's clips from their map names. That work is part of this transaction.
Op<void> set_matches(Library lib, SessionId id, std::vector<games::MatchSummary> matches) {
  auto text = sql::to_json_text(matches);
  if (!text) return detail::ReadyError{std::move(text.error())};
  return lib.call([id, text = std::move(*text)](Db& db) -> LibraryResult<void> {
    LIB_TRY(tx, Transaction::begin(db.conn));
    LIB_TRY(st, db.conn.prepare("UPDATE sessions SET matches = ?2 WHERE id = ?1"));
    LIB_CHECK(sql::bind_all(st, id, text));
    LIB_CHECK(st.run());
    LIB_CHECK(record_session_upserted(db, id));
    return tx.commit();
  });
}

Op<std::optional<pl::Session>> get_session(Library lib, SessionId id) {
  return lib.call([id](Db& db) { return read_session(db.conn, id); });
}

// A session in the trash looks the same as an unknown one here: both give an empty value.
Op<std::optional<pl::Session>> get_listed_session(Library lib, SessionId id) {
  return lib.call([id](Db& db) -> LibraryResult<std::optional<pl::Session>> {
    LIB_TRY(st, db.conn.prepare(fmt::format("SELECT {} FROM sessions s WHERE s.id = ?1 AND s.deleted_at IS NULL",
                                            kSessionColumns)));
    LIB_CHECK(sql::bind(st, 1, id));
    LIB_TRY(row, st.step());  // one row: by its key
    if (!row) return std::optional<pl::Session>();
    LIB_TRY(s, session_from_row(st));
    return std::optional<pl::Session>(std::move(s));
  });
}

// Pages run from the newest start to the oldest, with the id breaking ties. The cursor names the
// last session of the page before, not an offset, so sessions added or removed between calls do
// not shift the next page.
Op<SessionPage> list_sessions(Library lib, std::optional<ListCursor> cursor, std::uint32_t limit) {
  // The cursor's id compares in its canonical lower-case form, as the stored ids are.
  std::optional<std::string> cursor_id;
  if (cursor) {
    auto id = ovist_protocol::Uuid::parse(cursor->id);
    if (!id) return detail::ReadyError{LibraryError::invalid_cursor(format_cursor(cursor->at, cursor->id))};
    cursor_id = id->to_string();
  }
  return lib.call([cursor, cursor_id, limit](Db& db) -> LibraryResult<SessionPage> {
    SessionPage page;
    // Without this return a limit of 0 would still read one row, cut the page to nothing and then
    // ask for the last session of an empty list.
    if (limit == 0) return page;
    // Stepped along the index until one row past the page reads: a row that does not read is
    // passed over, and the page still knows whether another follows.
    auto st = cursor ? db.conn.prepare(fmt::format("SELECT {} FROM sessions s WHERE s.deleted_at IS NULL AND "
                                                   "(s.started_at, s.id) < (?1, ?2) ORDER BY s.started_at DESC, "
                                                   "s.id DESC",
                                                   kSessionColumns))
                     : db.conn.prepare(fmt::format("SELECT {} FROM sessions s WHERE s.deleted_at IS NULL ORDER BY "
                                                   "s.started_at DESC, s.id DESC",
                                                   kSessionColumns));
    if (!st) return std::unexpected(std::move(st.error()));
    // The pair is compared start first, then id. After a cursor of (500, `b`), the rows (500, `a`)
    // and (499, `z`) follow, while (500, `b`) and (500, `c`) do not.
    if (cursor) LIB_CHECK(sql::bind_all(*st, cursor->at, *cursor_id));
    // The limit is widened before the addition: 4294967295 plus 1 in 32 bits would wrap to 0.
    LIB_TRY(rows, readable_rows<pl::Session>(*st, "sessions", 0, std::size_t{limit} + 1, session_from_row));
    page.sessions = std::move(rows);
    // With a limit of 2 and three rows read, the third is cut and the cursor names the second, so
    // the third opens the next page. With exactly two rows there is no cursor, and the caller
    // knows the list has ended.
    if (page.sessions.size() > limit) {
      page.sessions.resize(limit);
      const auto& last = page.sessions.back();
      page.next_cursor = format_cursor(last.started_at.value, last.id.to_string());
    }
    return page;
  });
}

// The figures do not share one filter. Sessions in the trash still count, also for the oldest
// start, while deleted clips are left out of the clip count. Bytes cover segments not dropped and
// clips that have a file, deleted or not.
Op<pl::LibraryStats> library_stats(Library lib) {
  return lib.call([](Db& db) -> LibraryResult<pl::LibraryStats> {
    LIB_TRY(device, device_id(db.conn));
    // A placement is on this device when its location is the device id alone, or the id followed
    // by a colon and more. For device `d1`, the locations `d1` and `d1:v2` match and `d10` does
    // not.
    LIB_TRY(st, db.conn.prepare(
                    "SELECT (SELECT COUNT(*) FROM sessions), (SELECT COUNT(*) FROM clips WHERE deleted_at IS NULL), "
                    "(SELECT COUNT(*) FROM clip_placements WHERE (location = ?1 OR location LIKE ?1 || ':%') AND "
                    "state = 'present'), (SELECT COALESCE(SUM(size), 0) FROM segments WHERE dropped_at IS NULL) + "
                    "(SELECT COALESCE(SUM(size), 0) FROM clips WHERE file IS NOT NULL), (SELECT MIN(started_at) "
                    "FROM sessions)"));
    LIB_CHECK(sql::bind(st, 1, device));
    LIB_CHECK(st.step());  // one row: an aggregate
    pl::LibraryStats stats;
    LIB_TRY(sessions, u32_column(st, 0));
    LIB_TRY(clips, u32_column(st, 1));
    LIB_TRY(local, u32_column(st, 2));
    LIB_TRY(bytes, sql::int_column(st, 3));
    LIB_TRY(oldest, sql::int_column_opt(st, 4));
    stats.sessions = sessions;
    stats.clips = clips;
    stats.local_clips = local;
    // A negative sum is held at 0; cast as it is, -1 would become an enormous size.
    stats.bytes = Bytes{static_cast<std::uint64_t>(std::max<std::int64_t>(bytes, 0))};
    // MIN over an empty table is NULL, so a library without sessions leaves the oldest start
    // unset.
    if (oldest) stats.oldest_session_at = UnixMillis{*oldest};
    return stats;
  });
}

// Segments.

Op<void> insert_segment(Library lib, pl::SegmentInfo segment, std::filesystem::path path, Commit commit) {
  // The segment row and the raised seal are committed together, so a reader never finds a segment
  // whose session was not yet sealed up to it. The caller picks the commit mode. No catalog change
  // is logged here.
  return lib.call([segment, path = std::move(path), commit](Db& db) -> LibraryResult<void> {
    LIB_TRY(tx, Transaction::begin(db.conn, commit));
    LIB_TRY(st, db.conn.prepare("INSERT INTO segments (session_id, seq, start, duration, size, path) VALUES (?1, "
                                "?2, ?3, ?4, ?5, ?6)"));
    LIB_CHECK(sql::bind_all(st, segment.session_id, static_cast<std::int64_t>(segment.seq.value), segment.start,
                            segment.duration, segment.size, path));
    LIB_CHECK(st.run());
    // The seal only moves forward: with it at 900, a segment ending at 700 leaves it at 900.
    LIB_TRY(raise, db.conn.prepare("UPDATE sessions SET sealed_until = MAX(sealed_until, ?2) WHERE id = ?1"));
    // A segment whose end lies past the media timeline raises the seal to the timeline's end, not
    // to a wrapped value; planning refuses such a segment later.
    std::int64_t end = 0;
    // Plain signed addition that overflows is undefined, so the builtin adds and reports it. A
    // start 5 below the maximum with a duration of 10 gives the maximum. An overflow with a
    // negative duration gives the minimum, which the MAX above then ignores.
    if (__builtin_add_overflow(segment.start.value, segment.duration.value, &end)) {
      end = segment.duration.value < 0 ? std::numeric_limits<std::int64_t>::min()
                                       : std::numeric_limits<std::int64_t>::max();
    }
    LIB_CHECK(sql::bind_all(raise, segment.session_id, MediaTime{end}));
    LIB_CHECK(raise.run());
    return tx.commit();
  });
}

// Marks the rows as dropped and keeps them; the reads here filter on `dropped_at`. All the numbers
// go in one transaction. One already dropped keeps its first time, and an unknown one is ignored.
Op<void> drop_segment(Library lib, SessionId session, std::vector<SegmentSeq> seqs, UnixMillis at, Commit commit) {
  // Nothing to drop is a success at once, with no transaction and no commit.
  if (seqs.empty()) return detail::ReadySuccess{};
  return lib.call([session, seqs = std::move(seqs), at, commit](Db& db) -> LibraryResult<void> {
    LIB_TRY(tx, Transaction::begin(db.conn, commit));
    for (const auto seq : seqs) {
      LIB_TRY(st, db.conn.prepare(
                      "UPDATE segments SET dropped_at = ?3 WHERE session_id = ?1 AND seq = ?2 AND dropped_at IS NULL"));
      LIB_CHECK(sql::bind_all(st, session, static_cast<std::int64_t>(seq.value), at));
      LIB_CHECK(st.run());
    }
    return tx.commit();
  });
}

// A dropped segment reads as absent, the same as one never stored. A row that is there but does
// not read is an error, because no `passed` is given to `read_segments`.
Op<std::optional<SegmentRow>> get_segment(Library lib, SessionId session, SegmentSeq seq) {
  return lib.call([session, seq](Db& db) -> LibraryResult<std::optional<SegmentRow>> {
    LIB_TRY(st, db.conn.prepare(fmt::format(
                    "SELECT {} FROM segments WHERE session_id = ?1 AND seq = ?2 AND dropped_at IS NULL",
                    kSegmentColumns)));
    LIB_CHECK(sql::bind_all(st, session, static_cast<std::int64_t>(seq.value)));
    LIB_TRY(rows, read_segments(st, session));
    // Session and number form the primary key, so there is at most one row to take.
    if (rows.empty()) return std::optional<SegmentRow>();
    return std::optional<SegmentRow>(std::move(rows.front()));
  });
}

// One unreadable row fails the whole call, so a list that is returned has no gaps from bad rows.
Op<std::vector<SegmentRow>> list_segments(Library lib, SessionId session) { return session_segments(std::move(lib), session, false); }

Op<std::vector<SegmentRow>> list_readable_segments(Library lib, SessionId session) {
  return session_segments(std::move(lib), session, true);
}

// Gives the seal, whether the session has ended, and the start of the earliest segment still kept.
// An unknown session gives an empty value; a trashed one is still answered.
Op<std::optional<LiveWindow>> live_window(Library lib, SessionId session) {
  return lib.call([session](Db& db) -> LibraryResult<std::optional<LiveWindow>> {
    LIB_TRY(st, db.conn.prepare("SELECT s.sealed_until, s.ended_at IS NOT NULL, (SELECT MIN(g.start) FROM segments g "
                                "WHERE g.session_id = s.id AND g.dropped_at IS NULL) FROM sessions s WHERE s.id = ?1"));
    LIB_CHECK(sql::bind(st, 1, session));
    LIB_TRY(row, st.step());  // one row: by its key
    if (!row) return std::optional<LiveWindow>();
    LIB_TRY(sealed, sql::int_column(st, 0));
    LIB_TRY(ended, sql::int_column(st, 1));
    LIB_TRY(first, sql::int_column_opt(st, 2));
    LiveWindow w{MediaTime{sealed}, ended != 0, std::nullopt};
    // With segments starting at 0, 2000 and 4000 and the first one dropped, this is 2000. With no
    // segment left the MIN is NULL and the start stays unset, which is not the same as a start of
    // 0.
    if (first) w.first_start = MediaTime{*first};
    return std::optional<LiveWindow>(w);
  });
}

// Sessions that ended longest ago come first. Found sessions are left out by the query itself, so
// a caller working from this list cannot pick one. Trashed sessions are included, and their
// deletion time tells them apart.
Op<std::vector<EndedSessionRow>> ended_sessions(Library lib) {
  return lib.call([](Db& db) -> LibraryResult<std::vector<EndedSessionRow>> {
    LIB_TRY(st, db.conn.prepare(
                    "SELECT s.id, s.ended_at, s.dir, (SELECT COALESCE(SUM(g.size), 0) FROM segments g WHERE "
                    "g.session_id = s.id AND g.dropped_at IS NULL), s.volume_id, s.deleted_at FROM sessions s WHERE "
                    "s.ended_at IS NOT NULL AND s.found = 0 ORDER BY s.ended_at, s.id"));
    // A row that does not read is passed over: retention and making room go on with the rest.
    return readable_rows<EndedSessionRow>(
        st, "sessions", 0, std::numeric_limits<std::size_t>::max(),
        [](const sql::Statement& row) -> LibraryResult<EndedSessionRow> {
          LIB_TRY(id, sql::uuid_column(row, 0));
          LIB_TRY(ended, sql::int_column(row, 1));
          LIB_TRY(dir, sql::text_column(row, 2));
          // Column 3 sums only segments not dropped, so a session whose segments are all dropped
          // is still listed, with size 0.
          LIB_TRY(size, bytes_column(row, 3));
          LIB_TRY(volume, volume_column(row, 4));
          LIB_TRY(deleted, sql::int_column_opt(row, 5));
          EndedSessionRow out{SessionId{id}, UnixMillis{ended}, std::filesystem::path(std::move(dir)), size, volume,
                              std::nullopt};
          if (deleted) out.deleted_at = UnixMillis{*deleted};
          return out;
        });
  });
}

// The same sum as the bytes in `library_stats`, so change the two together. Footage in the trash
// counts for as long as its segments are not marked dropped.
Op<Bytes> storage_total(Library lib) {
  return lib.call([](Db& db) -> LibraryResult<Bytes> {
    LIB_TRY(st, db.conn.prepare("SELECT (SELECT COALESCE(SUM(size), 0) FROM segments WHERE dropped_at IS NULL) + "
                                "(SELECT COALESCE(SUM(size), 0) FROM clips WHERE file IS NOT NULL)"));
    LIB_CHECK(st.step());  // one row: an aggregate
    LIB_TRY(sum, sql::int_column(st, 0));
    return Bytes{static_cast<std::uint64_t>(std::max<std::int64_t>(sum, 0))};
  });
}

// The folder as stored, for trashed sessions too. Nothing here looks at the disk, so the folder
// need not exist.
Op<std::optional<std::filesystem::path>> session_dir(Library lib, SessionId session) {
  return lib.call([session](Db& db) -> LibraryResult<std::optional<std::filesystem::path>> {
    LIB_TRY(st, db.conn.prepare("SELECT dir FROM sessions WHERE id = ?1"));
    LIB_CHECK(sql::bind(st, 1, session));
    LIB_TRY(row, st.step());  // one row: by its key
    if (!row) return std::optional<std::filesystem::path>();
    LIB_TRY(dir, sql::text_column(st, 0));
    return std::optional<std::filesystem::path>(std::move(dir));
  });
}

// Trash, delete, moves, volume and game events.

Op<std::optional<TrashRefusal>> trash_refusal(Library lib, std::vector<SessionId> ids) {
  // Stops at the first session that has not ended or still has pending clips, and reports only
  // that one. An empty result means none of the known ids stands in the way. This only reads;
  // `trash_session` makes its own check of the end time.
  return lib.call([ids = std::move(ids)](Db& db) -> LibraryResult<std::optional<TrashRefusal>> {
    LIB_TRY(st, db.conn.prepare("SELECT s.ended_at IS NULL, (SELECT COUNT(*) FROM clips c WHERE c.session_id = s.id "
                                "AND json_extract(c.state, '$.type') = 'pending') FROM sessions s WHERE s.id = ?1"));
    std::unordered_set<SessionId> seen;
    for (const auto& id : ids) {
      // An id given twice is checked once.
      if (!seen.insert(id).second) continue;
      // SQLite refuses to bind a statement that has been stepped and not reset, so each round
      // resets it first.
      st.reset();
      LIB_CHECK(sql::bind(st, 1, id));
      LIB_TRY(row, st.step());  // one row: by its key
      // An unknown id is no reason to refuse; `trash_session` leaves it out as well.
      if (!row) continue;
      LIB_TRY(live, sql::int_column(st, 0));
      LIB_TRY(pending, sql::int_column(st, 1));
      // An ended session with two pending clips gives false and 2; a live one without any gives
      // true and 0.
      if (live || pending > 0) return std::optional<TrashRefusal>(TrashRefusal{id, live != 0, static_cast<std::size_t>(pending)});
    }
    return std::optional<TrashRefusal>();
  });
}

// Returns the ids this call moved to the trash. Live, unknown and already trashed sessions are
// left out, and an id given twice appears once, since the second update no longer matches. Only
// the deletion time is set: the row, its segments and its folder stay as they are.
Op<std::vector<SessionId>> trash_session(Library lib, std::vector<SessionId> ids, UnixMillis deleted_at) {
  return lib.call([ids = std::move(ids), deleted_at](Db& db) -> LibraryResult<std::vector<SessionId>> {
    LIB_TRY(tx, Transaction::begin(db.conn));
    std::vector<SessionId> out;
    LIB_TRY(st, db.conn.prepare("UPDATE sessions SET deleted_at = ?2 WHERE id = ?1 AND ended_at IS NOT NULL AND "
                                "deleted_at IS NULL"));
    for (const auto& id : ids) {
      st.reset();
      LIB_CHECK(sql::bind_all(st, id, deleted_at));
      LIB_CHECK(st.run());
      if (db.conn.changes() > 0) out.push_back(id);
    }
    LIB_CHECK(tx.commit());
    return out;
  });
}

// Takes sessions out of the trash and returns them as they read afterwards. Ids that are unknown
// or not in the trash are skipped without an error.
Op<std::vector<pl::Session>> restore_session(Library lib, std::vector<SessionId> ids) {
  return lib.call([ids = std::move(ids)](Db& db) -> LibraryResult<std::vector<pl::Session>> {
    LIB_TRY(tx, Transaction::begin(db.conn));
    std::vector<pl::Session> out;
    for (const auto& id : ids) {
      LIB_TRY(st, db.conn.prepare("UPDATE sessions SET deleted_at = NULL WHERE id = ?1 AND deleted_at IS NOT NULL"));
      LIB_CHECK(sql::bind(st, 1, id));
      LIB_CHECK(st.run());
      if (db.conn.changes() == 0) continue;
      // Read after the update but before the commit. A session that does not read ends the call
      // here, ahead of the commit for the whole list.
      LIB_TRY(s, read_session(db.conn, id));
      if (s) out.push_back(std::move(*s));
    }
    LIB_CHECK(tx.commit());
    return out;
  });
}

// Deletes the session row for good, and its session-level mute ranges through a trigger. Tables
// with a cascading reference follow where foreign keys are enforced. Clips hold no such reference
// and stay. The steps run in order: read the device, note the folder, delete the row, log the
// removal.
Op<void> delete_session(Library lib, SessionId id, FolderNote folder_note,
                        std::optional<ovist_protocol::Uuid> marked_under) {
  return lib.call([id, folder_note, marked_under](Db& db) -> LibraryResult<void> {
    LIB_TRY(tx, Transaction::begin(db.conn, Commit::synced));
    LIB_TRY(read, db.conn.prepare("SELECT device_id FROM sessions WHERE id = ?1"));
    LIB_CHECK(sql::bind(read, 1, id));
    LIB_TRY(row, read.step());  // one row: by its key
    // Stays empty when the session has no row. The call then notes nothing, logs nothing and still
    // succeeds.
    std::optional<std::string> device;
    if (row) {
      LIB_TRY(text, sql::text_column(read, 0));
      device = std::move(text);
    }
    // The folder stays this recorder's until its removal ends, the row gone.
    if (folder_note == FolderNote::noted) {
      // Must come before the delete, because it copies the folder from the session row. Sharing
      // the synced transaction means the row is not gone without the note that names its folder.
      LIB_TRY(note, db.conn.prepare("INSERT OR REPLACE INTO own_session_folders (session_id, dir, noted_at, "
                                    "marked_under) SELECT id, dir, ?2, ?3 FROM sessions WHERE id = ?1"));
      LIB_CHECK(sql::bind_all(note, id, ovist_protocol::now_ms(), stamp_text(marked_under)));
      LIB_CHECK(note.run());
    }
    LIB_TRY(del, db.conn.prepare("DELETE FROM sessions WHERE id = ?1"));
    LIB_CHECK(sql::bind(del, 1, id));
    LIB_CHECK(del.run());
    if (device) {
      // A device text that gives no location skips the log entry but does not stop the delete.
      if (auto location = pl::PlacementLocation::from_key(*device)) {
        LIB_CHECK(changes::append(db, ovist_protocol::now_ms(),
                                  cat::CatalogChangeKind{cat::PlacementRemoved{session_entity(id), *location}}));
      }
    }
    return tx.commit();
  });
}

// Lists the sessions taken in from unknown folders, which `ended_sessions` leaves out. Trashed
// ones are included with their deletion time, and a row that does not read is passed over.
Op<std::vector<FoundSessionRow>> found_sessions(Library lib) {
  return lib.call([](Db& db) -> LibraryResult<std::vector<FoundSessionRow>> {
    LIB_TRY(st, db.conn.prepare("SELECT id, dir, deleted_at, found_under FROM sessions WHERE found = 1 ORDER BY id"));
    return readable_rows<FoundSessionRow>(st, "sessions", 0, std::numeric_limits<std::size_t>::max(),
                                          [](const sql::Statement& row) -> LibraryResult<FoundSessionRow> {
                                            LIB_TRY(id_text, sql::text_column(row, 0));
                                            LIB_TRY(id, parse_id(id_text));
                                            LIB_TRY(dir, sql::text_column(row, 1));
                                            LIB_TRY(deleted, sql::int_column_opt(row, 2));
                                            LIB_TRY(under, stamp_column(row, 3));
                                            FoundSessionRow out{SessionId{id}, std::filesystem::path(std::move(dir)),
                                                                std::nullopt, under};
                                            if (deleted) out.deleted_at = UnixMillis{*deleted};
                                            return out;
                                          });
  });
}

// The first stamp stands: the update matches only while there is none, and only for a found
// session. In any other case nothing changes and the call succeeds. A single statement commits by
// itself, so no transaction is opened.
Op<void> keep_found_marking(Library lib, SessionId id, ovist_protocol::Uuid stamp) {
  return lib.call([id, stamp](Db& db) -> LibraryResult<void> {
    LIB_TRY(st, db.conn.prepare("UPDATE sessions SET found_under = ?2 WHERE id = ?1 AND found = 1 AND "
                                "found_under IS NULL"));
    LIB_CHECK(sql::bind_all(st, id, stamp_text(stamp)));
    return st.run();
  });
}

// Points the library at the session's new folder and returns the old one, or an empty value when
// there is no such session. The folder, volume, targets and segment paths change in one commit, so
// no reader sees them disagree. No file is touched here.
Op<std::optional<std::filesystem::path>> move_session_dir(Library lib, SessionId id, std::filesystem::path dir,
                                                          VolumeId volume) {
  return lib.call(
      [id, dir = std::move(dir), volume](Db& db) -> LibraryResult<std::optional<std::filesystem::path>> {
        // On the disk before the old folder's first file goes: a power cut after that finds the
        // library naming the copy.
        LIB_TRY(tx, Transaction::begin(db.conn, Commit::synced));
        LIB_TRY(read, db.conn.prepare("SELECT dir, device_id, volume_id, targets FROM sessions WHERE id = ?1"));
        LIB_CHECK(sql::bind(read, 1, id));
        LIB_TRY(row, read.step());  // one row: by its key
        if (!row) return std::optional<std::filesystem::path>();
        LIB_TRY(old_dir, sql::text_column(read, 0));
        LIB_TRY(device_text, sql::text_column(read, 1));
        LIB_TRY(old_volume_text, sql::text_column_opt(read, 2));
        // The folder a local target names moves with the footage: every path the session
        // reports names where it is now.
        LIB_TRY(targets, sql::from_json_text<std::vector<pl::StorageTarget>>(read, 3));
        // Normalised by text alone, without the disk, so `/a/./s1` and `/a/s1` count as the same
        // folder. Targets that name some other folder keep it.
        const auto left = std::filesystem::path(old_dir).lexically_normal();
        for (auto& target : targets)
          if (auto* local = target.get<pl::LocalDisk>();
              local && std::filesystem::path(local->dir).lexically_normal() == left)
            local->dir = dir.string();
        LIB_TRY(targets_text, sql::to_json_text(targets));

        // Whole path components only: the folder itself, or a path inside it.
        LIB_TRY(paths, db.conn.prepare("UPDATE segments SET path = ?2 || substr(path, length(?1) + 1) WHERE "
                                       "session_id = ?3 AND (path = ?1 OR substr(path, 1, length(?1) + 1) = ?1 || "
                                       "'/')"));
        LIB_CHECK(sql::bind_all(paths, old_dir, dir, id));
        LIB_CHECK(paths.run());
        LIB_TRY(update, db.conn.prepare("UPDATE sessions SET dir = ?2, volume_id = ?3, targets = ?4 WHERE id = ?1"));
        LIB_CHECK(sql::bind_all(update, id, dir, volume, targets_text));
        LIB_CHECK(update.run());

        std::optional<VolumeId> old_volume;
        if (old_volume_text) {
          // Stricter than `volume_column`: a stored volume that is no id fails the call before the
          // commit, because the removal logged below has to name the old place.
          LIB_TRY(v, parse_id(*old_volume_text));
          old_volume = VolumeId{v};
        }
        // A move within one volume leaves the placement as it was, so no removal is logged. When
        // the volume changes, or none was recorded, the old place is logged as removed first and
        // the session with its new place after it.
        if (!old_volume || *old_volume != volume) {
          LIB_TRY(device, parse_id(device_text));
          LIB_CHECK(changes::append(
              db, ovist_protocol::now_ms(),
              cat::CatalogChangeKind{cat::PlacementRemoved{
                  session_entity(id), pl::PlacementLocation::device(DeviceId{device}, old_volume)}}));
        }
        LIB_CHECK(record_session_upserted(db, id));
        LIB_CHECK(tx.commit());
        return std::optional<std::filesystem::path>(std::move(old_dir));
      });
}

// Placements are derived from the volume, so the session logged here already carries the new one.
// An unknown id updates and logs nothing.
Op<void> set_session_volume(Library lib, SessionId id, VolumeId volume) {
  return lib.call([id, volume](Db& db) -> LibraryResult<void> {
    LIB_TRY(tx, Transaction::begin(db.conn));
    LIB_TRY(st, db.conn.prepare("UPDATE sessions SET volume_id = ?2 WHERE id = ?1"));
    LIB_CHECK(sql::bind_all(st, id, volume));
    LIB_CHECK(st.run());
    LIB_CHECK(record_session_upserted(db, id));
    return tx.commit();
  });
}

// The kind and source are turned into JSON first, so an encoding failure leaves the library
// untouched. The event row and its change entry are then committed together, so neither is stored
// without the other.
Op<void> insert_game_event(Library lib, games::GameEvent event) {
  auto kind = sql::to_json_text(event.kind);
  if (!kind) return detail::ReadyError{std::move(kind.error())};
  auto source = sql::to_json_text(event.source);
  if (!source) return detail::ReadyError{std::move(source.error())};
  return lib.call(
      [event = std::move(event), kind = std::move(*kind), source = std::move(*source)](Db& db) -> LibraryResult<void> {
        LIB_TRY(tx, Transaction::begin(db.conn));
        LIB_TRY(st, db.conn.prepare("INSERT INTO game_events (session_id, at, game, kind, source, confidence) VALUES "
                                    "(?1, ?2, ?3, ?4, ?5, ?6)"));
        LIB_CHECK(sql::bind_all(st, event.session_id, event.at, event.game.value, kind, source,
                                static_cast<double>(event.confidence)));
        LIB_CHECK(st.run());
        LIB_CHECK(changes::append(db, ovist_protocol::now_ms(),
                                  cat::CatalogChangeKind{cat::GameEventsAdded{event.session_id, {event}}}));
        return tx.commit();
      });
}

Op<std::vector<games::GameEvent>> list_game_events(Library lib, SessionId session) {
  return lib.call([session](Db& db) { return changes::read_game_events(db.conn, session); });
}

// Own session folders.

Op<void> note_own_folder(Library lib, SessionId id, std::filesystem::path dir,
                         std::optional<ovist_protocol::Uuid> marked_under) {
  // Notes a folder as this recorder's own, synced because the note has to outlast a crash that
  // leaves no session row. A second note for the same session replaces the whole first one, its
  // stamp included: passing no stamp clears an earlier one.
  return lib.call([id, dir = std::move(dir), marked_under](Db& db) -> LibraryResult<void> {
    LIB_TRY(tx, Transaction::begin(db.conn, Commit::synced));
    LIB_TRY(st, db.conn.prepare("INSERT OR REPLACE INTO own_session_folders (session_id, dir, noted_at, marked_under) "
                                "VALUES (?1, ?2, ?3, ?4)"));
    LIB_CHECK(sql::bind_all(st, id, dir, ovist_protocol::now_ms(), stamp_text(marked_under)));
    LIB_CHECK(st.run());
    return tx.commit();
  });
}

// Fills in the stamp only while the note has none. A note that already has one keeps it, and a
// session without a note is left without one.
Op<void> keep_note_marking(Library lib, SessionId id, ovist_protocol::Uuid stamp) {
  return lib.call([id, stamp](Db& db) -> LibraryResult<void> {
    LIB_TRY(st, db.conn.prepare(
                    "UPDATE own_session_folders SET marked_under = ?2 WHERE session_id = ?1 AND marked_under IS NULL"));
    LIB_CHECK(sql::bind_all(st, id, stamp_text(stamp)));
    return st.run();
  });
}

// Takes a connection rather than the library, so code already running inside a library call can
// use it directly; `own_folders` wraps it for callers outside.
LibraryResult<std::vector<OwnFolder>> read_own_folders(Connection& conn) {
  LIB_TRY(st, conn.prepare("SELECT session_id, dir, noted_at, marked_under FROM own_session_folders ORDER BY session_id"));
  // A note that does not read proves nothing: its folder is kept as another's would be.
  return readable_rows<OwnFolder>(st, "own_session_folders", 0, std::numeric_limits<std::size_t>::max(),
                                  [](const sql::Statement& row) -> LibraryResult<OwnFolder> {
    LIB_TRY(id, sql::uuid_column(row, 0));
    LIB_TRY(dir, sql::text_column(row, 1));
    LIB_TRY(noted_at, sql::int_column_opt(row, 2));
    std::optional<UnixMillis> at;
    // A note without a time stays without one; 0 would read as a real moment.
    if (noted_at) at = UnixMillis{*noted_at};
    LIB_TRY(under, stamp_column(row, 3));
    return OwnFolder{SessionId{id}, std::filesystem::path(std::move(dir)), at, under};
  });
}

Op<std::vector<OwnFolder>> own_folders(Library lib) {
  return lib.call([](Db& db) { return read_own_folders(db.conn); });
}

// All the notes go in one commit. Ids without a note are ignored, and an empty list changes
// nothing. Only the notes are removed, not the folders they name.
Op<void> forget_own_folders(Library lib, std::vector<SessionId> ids) {
  return lib.call([ids = std::move(ids)](Db& db) -> LibraryResult<void> {
    LIB_TRY(tx, Transaction::begin(db.conn));
    for (const auto& id : ids) {
      LIB_TRY(st, db.conn.prepare("DELETE FROM own_session_folders WHERE session_id = ?1"));
      LIB_CHECK(sql::bind(st, 1, id));
      LIB_CHECK(st.run());
    }
    return tx.commit();
  });
}

}  // namespace ovist_recorder::library::sessions
