// The upload queue of clips, sessions and segments.
#include "recorder/library/uploads.h"

#include <fmt/format.h>

#include <limits>

#include "recorder/library/open.h"
#include "recorder/library/sql.h"
#include "passed_over.h"
#include "try.h"

namespace ovist_recorder::library::uploads {
namespace {

// Unwraps a segment number to the signed 64-bit form in which it is bound to a statement. Callers
// that put a SegmentSeq into SQL go through here, and numbers come back through count_column,
// which holds them to 32 bits.
std::int64_t seq_value(SegmentSeq seq) { return static_cast<std::int64_t>(seq.value); }

// One statement over the given values; the rows it changed.
template <class... A>
Op<std::int64_t> changed(Library lib, std::string_view sql, A... values) {
  // The lambda keeps a copy of the view, not of the text, so the SQL must outlive the call. The
  // callers in this file pass string literals. SQL built with fmt::format belongs in one_path,
  // which takes and owns a std::string.
  return lib.call([sql, values...](Db& db) -> LibraryResult<std::int64_t> {
    LIB_TRY(st, db.conn.prepare(sql));
    // Values are bound by position: the first becomes ?1, the second ?2 and so on, so the argument
    // order at each call site has to match the numbering in its SQL.
    LIB_CHECK(sql::bind_all(st, values...));
    LIB_CHECK(st.run());
    // An UPDATE counts the rows its WHERE matched, even those that already held the new value.
    // Zero therefore tells the caller that no such clip, session or segment is queued.
    return static_cast<std::int64_t>(db.conn.changes());
  });
}

// One optional path a statement selects.
template <class... A>
Op<std::optional<std::filesystem::path>> one_path(Library lib, std::string sql, A... values) {
  // The formatted text is moved into the lambda because the caller's string is a temporary.
  return lib.call([sql = std::move(sql), values...](Db& db) -> LibraryResult<std::optional<std::filesystem::path>> {
    LIB_TRY(st, db.conn.prepare(sql));
    LIB_CHECK(sql::bind_all(st, values...));
    LIB_TRY(more, st.step());  // one row: by its key
    // A missing row is an ordinary empty result, kept apart from a LibraryError: the caller can
    // tell "not queued" from "could not read".
    if (!more) return std::optional<std::filesystem::path>();
    LIB_TRY(path, sql::text_column(st, 0));
    return std::optional<std::filesystem::path>(std::move(path));
  });
}

// ack_segments takes this count before its updates and compares it with the count from
// acked_extent afterwards, to learn whether the session has just received its first
// acknowledgement.
LibraryResult<std::int64_t> count_acked(Connection& conn, const SessionId& session) {
  LIB_TRY(st, conn.prepare("SELECT COUNT(*) FROM upload_segments WHERE session_id = ?1 AND acked_at IS NOT NULL"));
  LIB_CHECK(sql::bind(st, 1, session));
  LIB_CHECK(st.step());  // one row: an aggregate
  return sql::int_column(st, 0);
}

// Reads a count, or a segment number, that the rest of the code holds in 32 bits. An out-of-range
// value becomes a conversion error naming the column, so the row is reported instead of carrying a
// wrapped number.
LibraryResult<std::uint32_t> count_column(const sql::Statement& st, int index) {
  LIB_TRY(v, sql::int_column(st, index));
  // The test is made on the 64-bit value, before the cast. 4294967295 passes and 4294967296 is
  // refused; without the test the latter would become 0, and -1 would become 4294967295.
  if (v < 0 || v > static_cast<std::int64_t>(UINT32_MAX))
    return std::unexpected(LibraryError::conversion(index, "out of range for a 32-bit count"));
  return static_cast<std::uint32_t>(v);
}

// A negative size counts as 0. Cast directly, -1 would turn into 18446744073709551615 and swamp
// any total it is added to.
ovist_protocol::Bytes bytes_of(std::int64_t v) { return ovist_protocol::Bytes{static_cast<std::uint64_t>(v < 0 ? 0 : v)}; }

// Keeps a NULL time as none, so that "never ended" or "no retry set" is not confused with time 0.
std::optional<UnixMillis> millis(std::optional<std::int64_t> v) {
  if (!v) return std::nullopt;
  return UnixMillis{*v};
}

// The start of the first queued segment not confirmed, and the furthest confirmed end.
LibraryResult<std::pair<std::optional<MediaTime>, MediaTime>> confirmed_extent(Connection& conn,
                                                                               const SessionId& session) {
  // Two scalar subqueries with no outer FROM, so there is one row even for a session with nothing
  // queued. They are independent: with 0-4000 confirmed, 4000-8000 not, and 8000-12000 confirmed,
  // the result is 4000 and 12000, so the end may lie beyond the gap.
  LIB_TRY(st, conn.prepare("SELECT (SELECT MIN(start) FROM upload_segments WHERE session_id = ?1 AND confirmed = 0), "
                           "(SELECT MAX(start + duration) FROM upload_segments WHERE session_id = ?1 AND confirmed = 1)"));
  LIB_CHECK(sql::bind(st, 1, session));
  LIB_CHECK(st.step());  // one row: an aggregate
  LIB_TRY(first, sql::int_column_opt(st, 0));
  LIB_TRY(end, sql::int_column_opt(st, 1));
  std::optional<MediaTime> from;
  if (first) from = MediaTime{*first};
  // The two halves treat "nothing" differently. The start stays empty when no queued segment is
  // unconfirmed, while the end falls back to 0 when none is confirmed.
  return std::pair{from, MediaTime{end.value_or(0)}};
}

}  // namespace

LibraryResult<std::optional<QueuedSegment>> next_segments(Connection& conn, const SessionId& session) {
  // kSegmentUploadPath is spliced in as a selected expression and kPendingSegmentFilter as a
  // condition. ORDER BY with LIMIT 1 gives the lowest-numbered pending segment, so a session is
  // offered one segment at a time, in order.
  LIB_TRY(st, conn.prepare(fmt::format("SELECT u.seq, u.start, u.duration, u.size, {}, u.sha256 FROM upload_segments u "
                                       "WHERE u.session_id = ?1 AND {} ORDER BY u.seq LIMIT 1",
                                       kSegmentUploadPath, kPendingSegmentFilter)));
  LIB_CHECK(sql::bind(st, 1, session));
  LIB_TRY(more, st.step());  // one row: the first pending, which the caller names when it does not read
  // No pending segment is not an error. next_session_work still hands out such a session when its
  // announcement or its end has yet to be sent.
  if (!more) return std::optional<QueuedSegment>();
  LIB_TRY(seq, count_column(st, 0));
  LIB_TRY(start, sql::int_column(st, 1));
  LIB_TRY(duration, sql::int_column(st, 2));
  LIB_TRY(size, sql::int_column(st, 3));
  LIB_TRY(path, sql::text_column(st, 4));
  // The hash may be NULL: queue_kept_segments inserts rows without one, and set_segment_sha256
  // fills it in later.
  LIB_TRY(sha, sql::text_column_opt(st, 5));
  return std::optional<QueuedSegment>(QueuedSegment{SegmentSeq{seq}, MediaTime{start}, MediaTime{duration},
                                                    bytes_of(size), std::filesystem::path(std::move(path)),
                                                    std::move(sha)});
}

// Copies a session's segments that have not been dropped into the upload queue. The EXISTS clause
// makes this do nothing for a session without an upload_sessions row, so queue_session has to
// insert that row first. It opens no transaction; callers that need one wrap it.
LibraryResult<std::int64_t> queue_kept_segments(Connection& conn, const SessionId& session) {
  // OR IGNORE makes the copy repeatable: a segment already queued keeps its row, with its
  // acknowledgement, failure and hash, and only the new ones are added.
  LIB_TRY(st, conn.prepare("INSERT OR IGNORE INTO upload_segments (session_id, seq, start, duration, size, path) "
                           "SELECT g.session_id, g.seq, g.start, g.duration, g.size, g.path FROM segments g "
                           "WHERE g.session_id = ?1 AND g.dropped_at IS NULL "
                           "AND EXISTS (SELECT 1 FROM upload_sessions q WHERE q.session_id = g.session_id)"));
  LIB_CHECK(sql::bind(st, 1, session));
  LIB_CHECK(st.run());
  // Ignored rows are not counted. With five kept segments of which three are already queued, the
  // result is 2, and a second run gives 0.
  return static_cast<std::int64_t>(conn.changes());
}

LibraryResult<std::optional<MediaTime>> first_unacked_start(Connection& conn, const SessionId& session) {
  // The filter is used here on a table without an alias, and elsewhere under the aliases u and p,
  // so the columns it names have to be unqualified for all of these queries to prepare.
  LIB_TRY(st, conn.prepare(fmt::format("SELECT MIN(start) FROM upload_segments WHERE session_id = ?1 AND {}",
                                       kPendingSegmentFilter)));
  LIB_CHECK(sql::bind(st, 1, session));
  LIB_CHECK(st.step());  // one row: an aggregate
  LIB_TRY(start, sql::int_column_opt(st, 0));
  // MIN over no rows is NULL, so an empty result means that nothing is pending, whereas a start of
  // 0 is a real position.
  if (!start) return std::optional<MediaTime>();
  return std::optional<MediaTime>(MediaTime{*start});
}

// Reads how many segments are acknowledged and how far they reach. The end is a maximum, not a
// continuous stretch: with 0-4000 and 8000-12000 acknowledged and 4000-8000 still waiting, it
// gives a count of 2 and an end of 12000.
LibraryResult<std::pair<std::int64_t, std::optional<MediaTime>>> acked_extent(Connection& conn,
                                                                              const SessionId& session) {
  LIB_TRY(st, conn.prepare("SELECT COUNT(*), MAX(start + duration) FROM upload_segments WHERE session_id = ?1 AND "
                           "acked_at IS NOT NULL"));
  LIB_CHECK(sql::bind(st, 1, session));
  LIB_CHECK(st.step());  // one row: an aggregate
  LIB_TRY(n, sql::int_column(st, 0));
  LIB_TRY(end, sql::int_column_opt(st, 1));
  std::optional<MediaTime> out;
  if (end) out = MediaTime{*end};
  return std::pair{n, out};
}

// Queues a clip and says whether a row was added. False covers several cases: the clip is unknown,
// has no file, is deleted or not ready, already has a present copy in the cloud, or is in the
// queue already.
Op<bool> queue_clip(Library lib, ClipId clip, UnixMillis at) {
  return lib.call([clip, at](Db& db) -> LibraryResult<bool> {
    LIB_TRY(device, device_id(db.conn));
    // The device id is bound as its canonical text, so the pattern holds no wildcard of its own.
    LIB_TRY(st, db.conn.prepare(
                    "INSERT OR IGNORE INTO upload_clips (clip_id, queued_at, path, size, sha256) "
                    "SELECT c.id, ?2, c.file, COALESCE(c.size, 0), "
                    "(SELECT p.checksum FROM clip_placements p WHERE p.clip_id = c.id AND p.state = 'present' AND "
                    "(p.location = ?3 OR p.location LIKE ?3 || ':%') LIMIT 1) "
                    "FROM clips c WHERE c.id = ?1 AND c.file IS NOT NULL AND c.deleted_at IS NULL AND "
                    "json_extract(c.state, '$.type') = 'ready' AND NOT EXISTS (SELECT 1 FROM clip_placements p "
                    "WHERE p.clip_id = c.id AND p.location = 'cloud' AND p.state = 'present')"));
    // The device text serves twice as ?3: it matches a placement key that is the device id alone,
    // and with ':%' appended, one that also names a volume. The checksum of such a present local
    // copy is taken over; if there is none, sha256 starts as NULL.
    LIB_CHECK(sql::bind_all(st, clip, at, device.to_string()));
    LIB_CHECK(st.run());
    // The conditions sit in the INSERT's own SELECT, so testing and adding are one statement, and
    // the change count alone tells whether the clip passed them.
    return db.conn.changes() > 0;
  });
}

Op<std::optional<std::filesystem::path>> get_clip_upload(Library lib, ClipId clip) {
  // kClipUploadPath is written for the alias u, so the table has to carry it. Nothing here tests
  // the failed column, so a clip marked as failed is still found.
  return one_path(std::move(lib), fmt::format("SELECT {} FROM upload_clips u WHERE u.clip_id = ?1", kClipUploadPath),
                  clip);
}

Op<std::int64_t> set_clip_sha256(Library lib, ClipId clip, std::string sha256) {
  // Replaces whatever hash the row holds, including one that queue_clip copied from a placement.
  // next_session_work hands the stored value out with the clip.
  return changed(std::move(lib), "UPDATE upload_clips SET sha256 = ?2 WHERE clip_id = ?1", clip, std::move(sha256));
}

Op<std::int64_t> retry_clip_later(Library lib, ClipId clip, UnixMillis retry_at, std::string error) {
  // The attempt count is raised inside the statement, so no earlier read of it is needed. Storing
  // retry_at does not hide the clip: next_session_work still returns it with that time, and its
  // caller has to do the waiting.
  return changed(std::move(lib),
                 "UPDATE upload_clips SET attempts = attempts + 1, retry_at = ?2, last_error = ?3 WHERE clip_id = ?1",
                 clip, retry_at, std::move(error));
}

Op<std::int64_t> fail_clip_upload(Library lib, ClipId clip, std::string reason) {
  // A reason in the failed column takes the clip out of both upload_queue and next_session_work,
  // which select rows where it is NULL. The row itself stays in the table.
  return changed(std::move(lib), "UPDATE upload_clips SET failed = ?2 WHERE clip_id = ?1", clip, std::move(reason));
}

// Puts a session and its kept segments in the queue and returns the number of segments added. Zero
// may mean an unknown session, one with no segments yet, or one whose segments were all queued
// before. A session queued again keeps its first queued_at and segment_duration.
Op<std::int64_t> queue_session(Library lib, SessionId session, UnixMillis at, MediaTime segment_duration) {
  return lib.call([session, at, segment_duration](Db& db) -> LibraryResult<std::int64_t> {
    // One transaction covers the session row and its segments, so a reader does not find the
    // session queued with its existing segments still left out.
    LIB_TRY(tx, Transaction::begin(db.conn));
    LIB_TRY(st, db.conn.prepare("INSERT OR IGNORE INTO upload_sessions (session_id, queued_at, segment_duration) "
                                "SELECT id, ?2, ?3 FROM sessions WHERE id = ?1"));
    LIB_CHECK(sql::bind_all(st, session, at, segment_duration));
    LIB_CHECK(st.run());
    // Has to follow the insert above, because queue_kept_segments looks for the upload_sessions
    // row and adds nothing without it.
    LIB_TRY(added, queue_kept_segments(db.conn, session));
    LIB_CHECK(tx.commit());
    return added;
  });
}

Op<std::int64_t> queue_sealed_segment(Library lib, SessionId session) {
  // No segment number is needed: the whole session is gone through again, so a segment that an
  // earlier call did not queue is picked up as well. It is a single statement and needs no
  // explicit transaction.
  return lib.call([session](Db& db) { return queue_kept_segments(db.conn, session); });
}

// Records a session's end for the upload, once. The result is true for the call that set the end;
// a repeated call, or one for a session not queued, changes no end time and returns false.
Op<bool> end_session_upload(Library lib, SessionId session, UnixMillis ended_at, MediaTime duration) {
  return lib.call([session, ended_at, duration](Db& db) -> LibraryResult<bool> {
    LIB_TRY(tx, Transaction::begin(db.conn));
    // Queues the last segments in the same transaction that records the end. Otherwise
    // next_session_work could see an ended session whose final segments are absent from the queue
    // and offer just its end for sending.
    LIB_CHECK(queue_kept_segments(db.conn, session));
    LIB_TRY(st, db.conn.prepare(
                    "UPDATE upload_sessions SET ended_at = ?2, duration = ?3 WHERE session_id = ?1 AND ended_at IS NULL"));
    LIB_CHECK(sql::bind_all(st, session, ended_at, duration));
    LIB_CHECK(st.run());
    // changes() speaks of the latest data change, so it is read after the UPDATE. Taken any
    // earlier it would give the number of segments queued above.
    const bool recorded = db.conn.changes() > 0;
    LIB_CHECK(tx.commit());
    return recorded;
  });
}

Op<std::int64_t> mark_announced(Library lib, SessionId session) {
  // Besides setting the flag this clears the attempts, the retry time and the last error, so that
  // the failures met while announcing do not delay or count against the segments that follow.
  return changed(std::move(lib),
                 "UPDATE upload_sessions SET announced = 1, attempts = 0, retry_at = NULL, last_error = NULL WHERE "
                 "session_id = ?1",
                 session);
}

Op<std::int64_t> reset_announced(Library lib, SessionId session) {
  // Clearing the flag is enough to bring the session back into next_session_work, which selects on
  // announced = 0. Acknowledgements, the end_sent flag and the retry state stay as they are.
  return changed(std::move(lib), "UPDATE upload_sessions SET announced = 0 WHERE session_id = ?1", session);
}

Op<std::int64_t> mark_end_sent(Library lib, SessionId session) {
  // Once the end is sent, an announced session with no pending segment no longer meets the
  // conditions of next_session_work, nor those of upload_queue if its ended_at is set.
  return changed(std::move(lib),
                 "UPDATE upload_sessions SET end_sent = 1, attempts = 0, retry_at = NULL, last_error = NULL WHERE "
                 "session_id = ?1",
                 session);
}

Op<std::int64_t> retry_session_later(Library lib, SessionId session, UnixMillis retry_at, std::string error) {
  // A session has one retry state, shared by its announcement, its segments and its end. Success
  // in any of these clears it through mark_announced, ack_segments or mark_end_sent.
  return changed(std::move(lib),
                 "UPDATE upload_sessions SET attempts = attempts + 1, retry_at = ?2, last_error = ?3 WHERE session_id = ?1",
                 session, retry_at, std::move(error));
}

// Applies one acknowledgement. The edge covers each queued segment up to and including its number,
// the list covers single ones, and confirmed marks one segment further. With edge 3 and list {5},
// segments 0 to 3 and 5 become acknowledged while 4 does not.
Op<SegmentAckOutcome> ack_segments(Library lib, SessionId session, std::optional<SegmentSeq> edge,
                                   std::vector<SegmentSeq> acked, UnixMillis at, std::optional<SegmentSeq> confirmed) {
  return lib.call([session, edge, acked = std::move(acked), at,
                   confirmed](Db& db) -> LibraryResult<SegmentAckOutcome> {
    LIB_TRY(tx, Transaction::begin(db.conn));
    // Has to be counted before the updates below; the "first acknowledgement" result compares it
    // with the count after them.
    LIB_TRY(before, count_acked(db.conn, session));
    // Binds the same three values for each statement: ?1 the session, ?2 the segment number, ?3
    // the time. A statement added here has to keep that numbering.
    auto ack = [&](std::string_view sql, SegmentSeq seq) -> LibraryResult<void> {
      LIB_TRY(st, db.conn.prepare(sql));
      LIB_CHECK(sql::bind_all(st, session, seq_value(seq), at));
      return st.run();
    };
    // The acked_at IS NULL condition keeps the time of the first acknowledgement when the same
    // edge arrives again. Clearing failed lets an acknowledgement overrule an earlier recorded
    // failure.
    if (edge)
      LIB_CHECK(ack("UPDATE upload_segments SET acked_at = ?3, failed = NULL WHERE session_id = ?1 AND seq <= ?2 AND "
                    "acked_at IS NULL",
                    *edge));
    // A number that is repeated, already under the edge, or not queued matches no row and changes
    // nothing, so the list needs no sorting or cleaning beforehand.
    for (const auto& seq : acked)
      LIB_CHECK(ack("UPDATE upload_segments SET acked_at = ?3, failed = NULL WHERE session_id = ?1 AND seq = ?2 AND "
                    "acked_at IS NULL",
                    seq));
    // This update has no acked_at IS NULL condition, because a segment acknowledged earlier, even
    // by the edge just above, must still gain confirmed = 1. COALESCE keeps its first time, and a
    // segment not yet acknowledged gets both at once.
    if (confirmed)
      LIB_CHECK(ack("UPDATE upload_segments SET acked_at = COALESCE(acked_at, ?3), failed = NULL, confirmed = 1 "
                    "WHERE session_id = ?1 AND seq = ?2",
                    *confirmed));
    // An acknowledgement ends the session's run of failures even when it covered nothing new.
    LIB_TRY(reset, db.conn.prepare(
                       "UPDATE upload_sessions SET attempts = 0, retry_at = NULL, last_error = NULL WHERE session_id = ?1"));
    LIB_CHECK(sql::bind(reset, 1, session));
    LIB_CHECK(reset.run());
    // The figures are read after the updates and before the commit, so they describe one state of
    // the queue, the one this acknowledgement produced.
    LIB_TRY(extent, acked_extent(db.conn, session));
    LIB_TRY(pending, first_unacked_start(db.conn, session));
    LIB_TRY(held, confirmed_extent(db.conn, session));
    LIB_CHECK(tx.commit());
    // The values are positional, so their order matters. The third is true when this call took the
    // session from no acknowledged segments to some: 0 before and 3 after gives true, 3 before and
    // 5 after gives false.
    return SegmentAckOutcome{pending, extent.second.value_or(MediaTime{0}), before == 0 && extent.first > 0,
                             held.first, held.second};
  });
}

Op<std::int64_t> fail_segment_upload(Library lib, SessionId session, SegmentSeq seq, std::string reason) {
  // The reason is kept on the segment's row and counted by upload_queue as a failed segment. A
  // later acknowledgement of a segment not yet acknowledged clears it again.
  return changed(std::move(lib), "UPDATE upload_segments SET failed = ?3 WHERE session_id = ?1 AND seq = ?2", session,
                 seq_value(seq), std::move(reason));
}

Op<std::int64_t> set_segment_sha256(Library lib, SessionId session, SegmentSeq seq, std::string sha256) {
  // The stored hash comes back from next_segments when the segment is next offered.
  return changed(std::move(lib), "UPDATE upload_segments SET sha256 = ?3 WHERE session_id = ?1 AND seq = ?2", session,
                 seq_value(seq), std::move(sha256));
}

Op<std::optional<std::filesystem::path>> get_segment_upload(Library lib, SessionId session, SegmentSeq seq) {
  // The segment is looked up by its key without the pending filter, so one that is already
  // acknowledged is found too. The result is empty when the segment is not queued.
  return one_path(std::move(lib),
                  fmt::format("SELECT {} FROM upload_segments u WHERE u.session_id = ?1 AND u.seq = ?2",
                              kSegmentUploadPath),
                  session, seq_value(seq));
}

// Brings the queue in line with the sessions and segments tables: it closes uploads whose session
// has ended, adds kept segments that are not queued, then marks derivatives as settled. Running it
// again finds the ends filled in and the segments present.
Op<void> reconcile_queue(Library lib) {
  return lib.call([](Db& db) -> LibraryResult<void> {
    LIB_TRY(tx, Transaction::begin(db.conn));
    // The order matters. The last statement picks sessions by ended_at, which the first one fills
    // in; run earlier, it would pass over the sessions closed in this same call.
    for (std::string_view sql :
         {"UPDATE upload_sessions SET ended_at = (SELECT s.ended_at FROM sessions s WHERE s.id = session_id), "
          "duration = (SELECT s.sealed_until FROM sessions s WHERE s.id = session_id) WHERE ended_at IS NULL AND "
          "EXISTS (SELECT 1 FROM sessions s WHERE s.id = session_id AND s.ended_at IS NOT NULL)",
          "INSERT OR IGNORE INTO upload_segments (session_id, seq, start, duration, size, path) SELECT g.session_id, "
          "g.seq, g.start, g.duration, g.size, g.path FROM segments g JOIN upload_sessions q ON q.session_id = "
          "g.session_id WHERE g.dropped_at IS NULL",
          "UPDATE upload_sessions SET derivatives_settled = 1 WHERE ended_at IS NOT NULL"}) {
      LIB_TRY(st, db.conn.prepare(sql));
      LIB_CHECK(st.run());
    }
    return tx.commit();
  });
}

// Gives, for each ended session, the unbroken run of confirmed segments from its first kept one.
// With 0 and 1 confirmed, 2 not and 3 confirmed, the run is {0, 1}. A session whose first segment
// is not confirmed does not appear at all.
Op<std::vector<std::pair<SessionId, std::vector<SegmentSeq>>>> session_upload_progress(Library lib, MediaTime margin) {
  using Result = std::vector<std::pair<SessionId, std::vector<SegmentSeq>>>;
  return lib.call([margin](Db& db) -> LibraryResult<Result> {
    LIB_TRY(st, db.conn.prepare(
                    "SELECT q.session_id, g.seq, COALESCE((SELECT u.confirmed FROM upload_segments u WHERE "
                    "u.session_id = g.session_id AND u.seq = g.seq), 0), q.session_id || ' segment ' || "
                    "coalesce(g.seq, 'NULL') FROM upload_sessions q JOIN segments g ON "
                    "g.session_id = q.session_id WHERE q.ended_at IS NOT NULL AND g.dropped_at IS NULL AND "
                    "g.start + g.duration <= q.duration - ?1 ORDER BY q.session_id, g.seq"));
    // The margin keeps the tail of a session out of the result: with a duration of 60000 and a
    // margin of 10000, only segments ending at 50000 or before are looked at. A session whose
    // duration is NULL yields no rows.
    LIB_CHECK(sql::bind(st, 1, margin));
    Result out;
    // These two carry the state from row to row and depend on the query's order by session and
    // then by number. Once collecting turns false, the rest of that session's rows are skipped.
    std::optional<SessionId> current;
    bool collecting = false;
    // A row that does not read is passed over, and ends its session's run of confirmed segments
    // as an unconfirmed one would.
    PassedOver passed("segments");
    for (;;) {
      LIB_TRY(more, st.step());  // rows: each read or named
      if (!more) return out;
      auto id = sql::uuid_column(st, 0);
      // Without an id the row belongs to no known session, so the run state is left alone.
      if (!id) {
        passed.row(st, 3, id.error());
        continue;
      }
      auto seq = count_column(st, 1);
      // Despite its name this is the confirmed flag, not acked_at. It is 0 both for a segment not
      // confirmed and for one that is not in the upload queue.
      auto acked = sql::int_column(st, 2);
      const SessionId session{*id};
      if (!seq || !acked) {
        passed.row(st, 3, !seq ? seq.error() : acked.error());
        // The session is noted even though its row did not read. Otherwise, if this was its first
        // row, the next one would look like the start of a new session and turn collecting on
        // again.
        current = session;
        collecting = false;
        continue;
      }
      if (current != session) {
        current = session;
        collecting = true;
      }
      if (!collecting) continue;
      if (*acked == 0) {
        collecting = false;
        continue;
      }
      // The entry is made at the first confirmed segment, which is why the result holds no session
      // with an empty list.
      if (out.empty() || out.back().first != session) out.emplace_back(session, std::vector<SegmentSeq>{});
      out.back().second.push_back(SegmentSeq{*seq});
    }
  });
}

Op<UploadQueueSummary> upload_queue(Library lib) {
  return lib.call([](Db& db) -> LibraryResult<UploadQueueSummary> {
    UploadQueueSummary out;
    std::uint64_t queued = 0;
    // The LEFT JOIN keeps a session that has no segments yet, and COUNT(u.seq) gives 0 for it. The
    // filter is evaluated with q and u both in scope, so its unqualified column names must not
    // also exist in upload_sessions.
    LIB_TRY(st, db.conn.prepare(fmt::format(
                    "SELECT q.session_id, q.ended_at IS NULL, COUNT(u.seq), COUNT(u.acked_at), COUNT(u.failed), "
                    "COALESCE(SUM(u.size), 0), COALESCE(SUM(CASE WHEN u.acked_at IS NOT NULL THEN u.size END), 0), "
                    "COALESCE(SUM(CASE WHEN u.seq IS NOT NULL AND {0} THEN u.size END), 0) "
                    "FROM upload_sessions q LEFT JOIN upload_segments u ON u.session_id = q.session_id "
                    "WHERE q.ended_at IS NULL OR q.announced = 0 OR q.end_sent = 0 OR EXISTS (SELECT 1 FROM "
                    "upload_segments p WHERE p.session_id = q.session_id AND {0}) "
                    "GROUP BY q.session_id ORDER BY q.queued_at, q.session_id",
                    kPendingSegmentFilter)));
    // A row that does not read is passed over: the summary is of the rest.
    using Pending = std::pair<ovist_protocol::status::SessionUpload, std::uint64_t>;
    LIB_TRY(sessions, readable_rows<Pending>(
                          st, "upload_sessions", 0, std::numeric_limits<std::size_t>::max(),
                          [](const sql::Statement& row) -> LibraryResult<Pending> {
                            ovist_protocol::status::SessionUpload s;
                            LIB_TRY(id, sql::uuid_column(row, 0));
                            LIB_TRY(live, sql::int_column(row, 1));
                            LIB_TRY(segments, count_column(row, 2));
                            LIB_TRY(uploaded, count_column(row, 3));
                            LIB_TRY(failed, count_column(row, 4));
                            LIB_TRY(bytes, sql::int_column(row, 5));
                            LIB_TRY(uploaded_bytes, sql::int_column(row, 6));
                            LIB_TRY(pending_bytes, sql::int_column(row, 7));
                            s.session_id = SessionId{id};
                            s.live = live != 0;
                            s.segments = segments;
                            s.uploaded_segments = uploaded;
                            s.failed_segments = failed;
                            s.bytes = bytes_of(bytes);
                            s.uploaded_bytes = bytes_of(uploaded_bytes);
                            // The pending bytes travel beside the session, since they go into the
                            // queue's total and not into the session's own figures.
                            return Pending{s, bytes_of(pending_bytes).value};
                          }));
    for (const auto& [s, pending] : sessions) {
      // Only pending bytes are added. For three segments of 100 bytes, one acknowledged and two
      // pending, the session shows 300 bytes with 100 uploaded, and the total grows by 200.
      queued += pending;
      out.sessions.push_back(s);
    }
    LIB_TRY(clips, db.conn.prepare("SELECT clip_id, size FROM upload_clips WHERE failed IS NULL ORDER BY queued_at, clip_id"));
    LIB_TRY(queued_clips, readable_rows<ovist_protocol::status::ClipUpload>(
                              clips, "upload_clips", 0, std::numeric_limits<std::size_t>::max(),
                              [](const sql::Statement& row) -> LibraryResult<ovist_protocol::status::ClipUpload> {
                                LIB_TRY(id, sql::uuid_column(row, 0));
                                LIB_TRY(size, sql::int_column(row, 1));
                                return ovist_protocol::status::ClipUpload{ClipId{id}, bytes_of(size),
                                                                          ovist_protocol::Bytes{0}};
                              }));
    for (auto& c : queued_clips) {
      // A clip counts with its full size for as long as it is queued, as this query has no partial
      // figure for it.
      queued += c.bytes.value;
      out.clips.push_back(std::move(c));
    }
    out.queued_bytes = ovist_protocol::Bytes{queued};
    return out;
  });
}

// Collects what is left to send: sessions with an announcement, an end or a segment outstanding,
// then clips, then derivatives, the first two oldest first. Rows whose retry_at lies ahead are
// included, so the caller has to compare that time itself.
Op<UploadWork> next_session_work(Library lib) {
  return lib.call([](Db& db) -> LibraryResult<UploadWork> {
    UploadWork out;
    LIB_TRY(st, db.conn.prepare(fmt::format(
                    "SELECT q.session_id, s.kind, s.started_at, s.tracks, q.segment_duration, q.announced, "
                    "q.ended_at, q.duration, q.attempts, q.retry_at "
                    "FROM upload_sessions q JOIN sessions s ON s.id = q.session_id "
                    "WHERE q.announced = 0 OR (q.ended_at IS NOT NULL AND q.end_sent = 0) "
                    "OR EXISTS (SELECT 1 FROM upload_segments u WHERE u.session_id = q.session_id AND {}) "
                    "ORDER BY q.queued_at, q.session_id",
                    kPendingSegmentFilter)));
    // A session or a clip whose row does not read is passed over, named: its upload waits, the
    // others go on.
    LIB_TRY(queued, readable_rows<QueuedSession>(
                        st, "upload_sessions", 0, std::numeric_limits<std::size_t>::max(),
                        [](const sql::Statement& row) -> LibraryResult<QueuedSession> {
      QueuedSession q;
      LIB_TRY(id, sql::uuid_column(row, 0));
      LIB_TRY(kind, sql::text_column(row, 1));
      LIB_TRY(started, sql::int_column(row, 2));
      LIB_TRY(tracks, sql::from_json_text<std::vector<ovist_protocol::library::TrackInfo>>(row, 3));
      LIB_TRY(segment_duration, sql::int_column(row, 4));
      LIB_TRY(announced, sql::int_column(row, 5));
      LIB_TRY(ended, sql::int_column_opt(row, 6));
      LIB_TRY(duration, sql::int_column_opt(row, 7));
      LIB_TRY(attempts, count_column(row, 8));
      LIB_TRY(retry, sql::int_column_opt(row, 9));
      q.session_id = SessionId{id};
      // Any text other than "full" is taken as a buffer session; an unknown kind does not make the
      // row fail.
      q.kind = kind == "full" ? ovist_protocol::library::SessionKind::full : ovist_protocol::library::SessionKind::buffer;
      q.started_at = UnixMillis{started};
      q.tracks = std::move(tracks);
      q.segment_duration = MediaTime{segment_duration};
      q.announced = announced != 0;
      q.ended_at = millis(ended);
      // The duration is left unset while the column is NULL.
      if (duration) q.duration = MediaTime{*duration};
      q.attempts = attempts;
      q.retry_at = millis(retry);
      return q;
    }));
    PassedOver segments("upload_segments");
    // The next segments are looked up after the session rows have all been read, with one query
    // for each session.
    for (auto& q : queued) {
      // A next segment that does not read holds back its session's upload alone.
      auto next = next_segments(db.conn, q.session_id);
      // An error drops the session from this round altogether, even if it also has an announcement
      // to send. An empty result is different: the session is still handed out.
      if (!next) {
        segments.row(q.session_id.to_string(), next.error());
        continue;
      }
      q.next_segment = std::move(*next);
      out.sessions.push_back(std::move(q));
    }
    LIB_TRY(clips, db.conn.prepare(fmt::format("SELECT u.clip_id, {}, u.size, u.sha256, u.attempts, u.retry_at FROM "
                                               "upload_clips u WHERE u.failed IS NULL ORDER BY u.queued_at, u.clip_id",
                                               kClipUploadPath)));
    LIB_TRY(queued_clips, readable_rows<QueuedClip>(
                              clips, "upload_clips", 0, std::numeric_limits<std::size_t>::max(),
                              [](const sql::Statement& row) -> LibraryResult<QueuedClip> {
                                LIB_TRY(id, sql::uuid_column(row, 0));
                                LIB_TRY(path, sql::text_column(row, 1));
                                LIB_TRY(size, sql::int_column(row, 2));
                                LIB_TRY(sha, sql::text_column_opt(row, 3));
                                LIB_TRY(attempts, count_column(row, 4));
                                LIB_TRY(retry, sql::int_column_opt(row, 5));
                                return QueuedClip{ClipId{id}, std::filesystem::path(std::move(path)), bytes_of(size),
                                                  std::move(sha), attempts, millis(retry)};
                              }));
    out.clips = std::move(queued_clips);
    // An error from here fails the whole call, unlike a session or clip row that does not read.
    LIB_TRY(derivatives, derivative_uploads::pending_strips(db.conn));
    out.derivatives = std::move(derivatives);
    return out;
  });
}

}  // namespace ovist_recorder::library::uploads
