// Strips and peaks of streamed sessions in the upload queue.
#include "recorder/library/derivative_uploads.h"

#include <algorithm>
#include <limits>

#include "recorder/library/open.h"
#include "recorder/library/sql.h"
#include "passed_over.h"
#include "try.h"

namespace ovist_recorder::library::derivative_uploads {
namespace {

// Bounds, in MediaTime units, for how far the made peaks must run ahead of the sent ones before an
// interim upload.
constexpr std::int64_t kMinPeaksGap = 60'000'000;
constexpr std::int64_t kMaxPeaksGap = 300'000'000;

std::int64_t seq_value(SegmentSeq seq) { return static_cast<std::int64_t>(seq.value); }

// The range check comes before the narrowing cast, which would otherwise wrap: 4294967296 would
// turn into 0.
LibraryResult<std::uint32_t> count_column(const sql::Statement& st, int index) {
  LIB_TRY(v, sql::int_column(st, index));
  if (v < 0 || v > static_cast<std::int64_t>(UINT32_MAX))
    return std::unexpected(LibraryError::conversion(index, "out of range for a 32-bit count"));
  return static_cast<std::uint32_t>(v);
}

// Runs one statement and returns how many rows it touched, 0 when no row matched. The lambda
// copies the bound values but keeps only a view of the SQL, so that text must outlive the
// operation; the callers below pass literals.
template <class... A>
Op<std::int64_t> changed(Library lib, std::string_view sql, A... values) {
  return lib.call([sql, values...](Db& db) -> LibraryResult<std::int64_t> {
    LIB_TRY(st, db.conn.prepare(sql));
    LIB_CHECK(sql::bind_all(st, values...));
    LIB_CHECK(st.run());
    return static_cast<std::int64_t>(db.conn.changes());
  });
}

}  // namespace

// The order of the checks matters: nothing is due before peaks exist, after the final ones went
// out or once they are declined. A settled session then gets its final upload however small the
// gap is.
PeaksDue peaks_due(std::optional<MediaTime> made, std::optional<MediaTime> sent, bool settled, bool final_sent,
                   bool declined) {
  if (!made || final_sent || declined) return PeaksDue::none;
  if (settled) return PeaksDue::final;
  const std::int64_t done = sent ? sent->value : 0;
  // The gap grows with what was already sent, a quarter of it within the bounds. With nothing sent
  // it is 60,000,000; with 400,000,000 sent it is 100,000,000, so the next upload is due at
  // 500,000,000; from 1,200,000,000 on it stays at 300,000,000.
  const std::int64_t threshold = std::min(std::max(done / 4, kMinPeaksGap), kMaxPeaksGap);
  return made->value - done >= threshold ? PeaksDue::interim : PeaksDue::none;
}

// Reads the candidate sessions in queue order, then queries the unsent strips of each. The attempt
// count and retry time are only passed along: a session whose retry time lies ahead is still
// returned.
LibraryResult<std::vector<DerivativeWork>> pending_strips(Connection& conn) {
  // Sessions that declined just the peaks stay in, since their strips can still go; those that
  // declined all drop out. A session counts as settled only when it has also ended.
  LIB_TRY(st, conn.prepare("SELECT q.session_id, q.peaks_made_until, q.peaks_sent_until, "
                           "q.ended_at IS NOT NULL AND q.derivatives_settled = 1, q.peaks_final_sent, "
                           "q.derivatives_declined, q.derivatives_attempts, q.derivatives_retry_at "
                           "FROM upload_sessions q JOIN sessions s ON s.id = q.session_id "
                           "WHERE q.announced = 1 AND s.kind = 'full' "
                           "AND (q.derivatives_declined IS NULL OR q.derivatives_declined = 'peaks') "
                           "ORDER BY q.queued_at, q.session_id"));
  // A row that does not read is passed over, named: its session's strips wait, the others go.
  LIB_TRY(candidates, readable_rows<DerivativeWork>(st, "upload_sessions", 0, std::numeric_limits<std::size_t>::max(),
                                                    [](const sql::Statement& row) -> LibraryResult<DerivativeWork> {
    LIB_TRY(id, sql::uuid_column(row, 0));
    LIB_TRY(made, sql::int_column_opt(row, 1));
    LIB_TRY(sent, sql::int_column_opt(row, 2));
    LIB_TRY(settled, sql::int_column(row, 3));
    LIB_TRY(final_sent, sql::int_column(row, 4));
    LIB_TRY(declined, sql::text_column_opt(row, 5));
    LIB_TRY(attempts, count_column(row, 6));
    LIB_TRY(retry, sql::int_column_opt(row, 7));
    DerivativeWork w;
    w.session_id = SessionId{id};
    // The query lets through no declined value other than 'peaks', so having a value at all is
    // enough to rule the peaks out.
    w.peaks_due = peaks_due(made ? std::optional(MediaTime{*made}) : std::nullopt,
                            sent ? std::optional(MediaTime{*sent}) : std::nullopt, settled != 0, final_sent != 0,
                            declined.has_value());
    w.derivatives_attempts = attempts;
    if (retry) w.derivatives_retry_at = UnixMillis{*retry};
    return w;
  }));
  std::vector<DerivativeWork> out;
  for (auto& w : candidates) {
    // The second column is a text label for the row. In SQL, joining text with NULL gives NULL, so
    // coalesce keeps the label usable when seq is NULL.
    LIB_TRY(strips, conn.prepare("SELECT seq, session_id || ' strip ' || coalesce(seq, 'NULL') FROM upload_strips WHERE "
                                 "session_id = ?1 AND sent = 0 ORDER BY seq LIMIT ?2"));
    LIB_CHECK(sql::bind_all(strips, w.session_id, kStripsPerRead));
    LIB_TRY(seqs, readable_rows<SegmentSeq>(strips, "upload_strips", 1, std::numeric_limits<std::size_t>::max(),
                                            [](const sql::Statement& row) -> LibraryResult<SegmentSeq> {
                                              LIB_TRY(seq, count_column(row, 0));
                                              return SegmentSeq{seq};
                                            }));
    w.strips = std::move(seqs);
    // A session without unsent strips is still returned when its peaks are due, as with one that
    // has just settled.
    if (w.strips.empty() && w.peaks_due == PeaksDue::none) continue;
    out.push_back(std::move(w));
  }
  return out;
}

// The edge never moves back: with 90 stored, an edge of 70 leaves 90. COALESCE is needed because
// SQLite's two-argument MAX returns NULL if either side is NULL. The count is 1 for a matching
// session even when the value stays the same.
Op<std::int64_t> set_peaks_made_until(Library lib, SessionId session, MediaTime edge) {
  return changed(std::move(lib),
                 "UPDATE upload_sessions SET peaks_made_until = MAX(COALESCE(peaks_made_until, 0), ?2) WHERE "
                 "session_id = ?1",
                 session, edge);
}

// The condition on the old value makes the count tell whether this call did the settling: 1 the
// first time, 0 on a repeat or for an unknown session.
Op<std::int64_t> settle_derivatives(Library lib, SessionId session) {
  return changed(std::move(lib),
                 "UPDATE upload_sessions SET derivatives_settled = 1 WHERE session_id = ?1 AND derivatives_settled = 0",
                 session);
}

// Selecting from upload_sessions means that a session not in the queue inserts nothing and raises
// no error. The result counts only rows really inserted, and a failure part way undoes the whole
// batch.
Op<std::int64_t> add_strip(Library lib, SessionId session, std::vector<SegmentSeq> strips) {
  return lib.call([session, strips = std::move(strips)](Db& db) -> LibraryResult<std::int64_t> {
    LIB_TRY(tx, Transaction::begin(db.conn));
    std::int64_t added = 0;
    for (const auto& seq : strips) {
      LIB_TRY(st, db.conn.prepare("INSERT OR IGNORE INTO upload_strips (session_id, seq) SELECT session_id, ?2 FROM "
                                  "upload_sessions WHERE session_id = ?1"));
      LIB_CHECK(sql::bind_all(st, session, seq_value(seq)));
      LIB_CHECK(st.run());
      // Has to be read after each run, as SQLite reports the changes of the latest statement only.
      added += db.conn.changes();
    }
    LIB_CHECK(tx.commit());
    return added;
  });
}

// Unlike the made edge, the sent edge is simply overwritten. The final flag is sticky: once set, a
// later call with final = false doesn't clear it.
Op<std::int64_t> set_peaks_sent(Library lib, SessionId session, MediaTime edge, bool final) {
  return changed(std::move(lib),
                 "UPDATE upload_sessions SET peaks_sent_until = ?2, peaks_final_sent = (peaks_final_sent OR ?3), "
                 "derivatives_attempts = 0, derivatives_retry_at = NULL WHERE session_id = ?1",
                 session, edge, final);
}

// The sent marks and the reset of the retry state commit together or not at all. The retry state
// is shared with the peaks, so a sent strip also clears a delay caused by them, and an empty list
// still resets it.
Op<void> mark_strip_sent(Library lib, SessionId session, std::vector<SegmentSeq> strips) {
  return lib.call([session, strips = std::move(strips)](Db& db) -> LibraryResult<void> {
    LIB_TRY(tx, Transaction::begin(db.conn));
    for (const auto& seq : strips) {
      LIB_TRY(st, db.conn.prepare("UPDATE upload_strips SET sent = 1 WHERE session_id = ?1 AND seq = ?2"));
      LIB_CHECK(sql::bind_all(st, session, seq_value(seq)));
      LIB_CHECK(st.run());
    }
    LIB_TRY(reset, db.conn.prepare("UPDATE upload_sessions SET derivatives_attempts = 0, derivatives_retry_at = NULL "
                                   "WHERE session_id = ?1"));
    LIB_CHECK(sql::bind(reset, 1, session));
    LIB_CHECK(reset.run());
    return tx.commit();
  });
}

// The count is raised inside the statement, so no earlier read is needed. It grows until
// set_peaks_sent or mark_strip_sent puts it back to 0.
Op<std::int64_t> retry_derivatives_later(Library lib, SessionId session, UnixMillis retry_at) {
  return changed(std::move(lib),
                 "UPDATE upload_sessions SET derivatives_attempts = derivatives_attempts + 1, derivatives_retry_at = ?2 "
                 "WHERE session_id = ?1",
                 session, retry_at);
}

// Declining can widen but not narrow: 'peaks' may become 'all', while 'all' stays even if 'peaks'
// is declined later. The stored words must match those pending_strips compares against.
Op<std::int64_t> decline_derivatives(Library lib, SessionId session, DeclinedDerivatives declined) {
  return changed(std::move(lib),
                 "UPDATE upload_sessions SET derivatives_declined = CASE WHEN derivatives_declined = 'all' THEN 'all' "
                 "ELSE ?2 END WHERE session_id = ?1",
                 session, std::string(declined == DeclinedDerivatives::all ? "all" : "peaks"));
}

}  // namespace ovist_recorder::library::derivative_uploads
