// Job rows and the recent-failures report.
#include "recorder/library/jobs.h"

#include <fmt/format.h>

#include <limits>

#include "passed_over.h"
#include "try.h"

namespace ovist_recorder::library::jobs {
namespace {

namespace pj = ovist_protocol::jobs;
using ovist_protocol::UnixMillis;

}  // namespace

// Stores jobs as rows whose spec, placement and state are JSON text, and reads them back along
// with a report of recent failures. The public operations hand their bodies to lib.call, which
// runs them with the database. Inserts and reads share kJobColumns, so its order must match both
// the binding in insert_job_row and the column numbers here. A value that does not read ends the
// conversion with its error, and the caller decides whether that fails the call or passes over the
// row.
LibraryResult<pj::Job> row_to_job(const sql::Statement& row) {
  LIB_TRY(id, sql::uuid_column(row, 0));
  LIB_TRY(spec, sql::from_json_text<pj::JobSpec>(row, 1));
  LIB_TRY(placement, sql::from_json_text<pj::Placement>(row, 2));
  LIB_TRY(state, sql::from_json_text<pj::JobState>(row, 3));
  LIB_TRY(created, sql::int_column(row, 4));
  LIB_TRY(updated, sql::int_column(row, 5));
  return pj::Job{ovist_protocol::JobId{id}, std::move(spec), std::move(placement), std::move(state),
                 UnixMillis{created}, UnixMillis{updated}};
}

Op<void> insert_job(Library lib, pj::Job job) {
  return lib.call([job = std::move(job)](Db& db) -> LibraryResult<void> { return insert_job_row(db.conn, job); });
}

// Works on a bare connection and begins no transaction, so a body that already holds the
// connection can make the insert part of its own.
LibraryResult<void> insert_job_row(Connection& conn, const pj::Job& job) {
  LIB_TRY(spec, sql::to_json_text(job.spec));
  LIB_TRY(placement, sql::to_json_text(job.placement));
  LIB_TRY(state, sql::to_json_text(job.state));
  // The six placeholders pair with kJobColumns by position; a new column needs a placeholder, a
  // bound value and a read in row_to_job.
  LIB_TRY(st, conn.prepare(fmt::format("INSERT INTO jobs ({}) VALUES (?1, ?2, ?3, ?4, ?5, ?6)", kJobColumns)));
  LIB_CHECK(sql::bind_all(st, job.id, spec, placement, state, job.created_at, job.updated_at));
  return st.run();
}

Op<bool> set_job_state(Library lib, ovist_protocol::JobId id, pj::JobState state, UnixMillis at, Commit commit) {
  // Converted before the call is queued, so a state that cannot be written as JSON fails at once
  // without reaching the database.
  auto text = sql::to_json_text(state);
  if (!text) return detail::ReadyError{std::move(text.error())};
  return lib.call([id, text = std::move(*text), at, commit](Db& db) -> LibraryResult<bool> {
    LIB_TRY(tx, Transaction::begin(db.conn, commit));
    // A finished job keeps its first outcome: if the row says 'done' and a late 'cancelled'
    // arrives, the WHERE matches nothing and the row stays 'done'.
    LIB_TRY(st, db.conn.prepare("UPDATE jobs SET state = ?2, updated_at = ?3 WHERE id = ?1 AND "
                                "json_extract(state, '$.type') NOT IN ('done', 'failed', 'cancelled')"));
    // Values follow the parameter numbers, not their places in the SQL: the id is ?1 although it
    // appears last.
    LIB_CHECK(sql::bind_all(st, id, text, at));
    LIB_CHECK(st.run());
    // False covers both an unknown id and a job already finished; neither is an error.
    const bool changed = db.conn.changes() > 0;
    LIB_CHECK(tx.commit());
    return changed;
  });
}

Op<std::optional<pj::Job>> get_job(Library lib, ovist_protocol::JobId id) {
  return lib.call([id](Db& db) -> LibraryResult<std::optional<pj::Job>> {
    LIB_TRY(st, db.conn.prepare(fmt::format("SELECT {} FROM jobs WHERE id = ?1", kJobColumns)));
    LIB_CHECK(sql::bind(st, 1, id));
    LIB_TRY(row, st.step());  // one row: by its key
    // A missing job is a success with an empty optional, while a row that does not read fails the
    // call, unlike in list_jobs.
    if (!row) return std::optional<pj::Job>();
    LIB_TRY(job, row_to_job(st));
    return std::optional<pj::Job>(std::move(job));
  });
}

Op<std::vector<pj::Job>> list_jobs(Library lib) {
  return lib.call([](Db& db) -> LibraryResult<std::vector<pj::Job>> {
    // Stepped along the index until the list is full: a row that does not read is passed over.
    LIB_TRY(st, db.conn.prepare(fmt::format("SELECT {} FROM jobs ORDER BY created_at DESC, id DESC", kJobColumns)));
    // The limit is applied here and not in the SQL so that it counts readable jobs: with a limit
    // of 3 and one bad row among the newest, this still returns 3 where a LIMIT would leave 2.
    return readable_rows<pj::Job>(st, "jobs", 0, static_cast<std::size_t>(kListLimit), row_to_job);
  });
}

Op<std::vector<ovist_protocol::library::DiagnosticEntry>> recent_failures(Library lib, UnixMillis since) {
  return lib.call([since](Db& db) -> LibraryResult<std::vector<ovist_protocol::library::DiagnosticEntry>> {
    // json_extract raises an error on malformed JSON, which would fail the whole report, so CASE
    // tests json_valid first; without an ELSE a bad state yields NULL and drops the row. ORDER BY
    // 2 and the LIMIT apply to jobs and transfers together, newest first.
    LIB_TRY(st, db.conn.prepare(
                    "SELECT 'job', updated_at, CASE WHEN json_valid(spec) THEN json_extract(spec, '$.type') END || "
                    "': ' || json_extract(state, '$.error'), id FROM jobs WHERE CASE WHEN json_valid(state) THEN "
                    "json_extract(state, '$.type') = 'failed' END AND updated_at >= ?1 UNION ALL SELECT 'transfer', "
                    "updated_at, kind || ' to ' || to_location || ': ' || json_extract(state, '$.error'), id FROM "
                    "transfers WHERE CASE WHEN json_valid(state) THEN json_extract(state, '$.type') = 'failed' END "
                    "AND updated_at >= ?1 ORDER BY 2 DESC LIMIT ?2"));
    LIB_CHECK(sql::bind_all(st, since, kFailureLimit));
    using Entry = ovist_protocol::library::DiagnosticEntry;
    return readable_rows<Entry>(st, "jobs, transfers", 3, std::numeric_limits<std::size_t>::max(),
                                [](const sql::Statement& row) -> LibraryResult<Entry> {
                                  LIB_TRY(source, sql::text_column(row, 0));
                                  LIB_TRY(at, sql::int_column(row, 1));
                                  // Joining text with NULL gives NULL in SQL, so a failure with an
                                  // unreadable spec or no error text has no message; it is still
                                  // listed, with an empty one.
                                  LIB_TRY(message, sql::text_column_opt(row, 2));
                                  return Entry{UnixMillis{at}, std::move(source), message.value_or(std::string())};
                                });
  });
}

}  // namespace ovist_recorder::library::jobs
