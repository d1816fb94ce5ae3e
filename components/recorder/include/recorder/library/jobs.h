// Media jobs in the library: one row per job so that it and its last state survive a restart,
// and the recent failures of jobs and transfers for the diagnostics report. Jobs never reach the
// account catalog. Each operation is one statement on the database worker.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "protocol/id.h"
#include "protocol/jobs/job.h"
#include "protocol/library/diagnostic_entry.h"
#include "protocol/quantities.h"
#include "recorder/library/connection.h"
#include "recorder/library/library.h"
#include "recorder/library/sql.h"
#include "runtime/task.h"

namespace ovist_recorder::library::jobs {

template <class T>
using Op = ovist_runtime::Task<LibraryResult<T>>;

// The six columns every statement reading jobs selects.
inline constexpr std::string_view kJobColumns = "id, spec, placement, state, created_at, updated_at";
// How many jobs a list holds, and failures the diagnostics list.
inline constexpr std::int64_t kListLimit = 200;
inline constexpr std::int64_t kFailureLimit = 50;

// The columns in order; the first one that does not read fails the row.
LibraryResult<ovist_protocol::jobs::Job> row_to_job(const sql::Statement& row);

// A stored id fails on the primary key and keeps the stored row.
Op<void> insert_job(Library lib, ovist_protocol::jobs::Job job);
// The same inside a body, on its connection (and transaction).
LibraryResult<void> insert_job_row(Connection& conn, const ovist_protocol::jobs::Job& job);
// Whether a row changed: an unknown job, or one already done, failed or cancelled, keeps what it
// has, so a late progress report never revives a finished job.
Op<bool> set_job_state(Library lib, ovist_protocol::JobId id, ovist_protocol::jobs::JobState state,
                       ovist_protocol::UnixMillis at, Commit commit = Commit::synced);
Op<std::optional<ovist_protocol::jobs::Job>> get_job(Library lib, ovist_protocol::JobId id);
// The 200 newest, by (created_at, id) descending.
Op<std::vector<ovist_protocol::jobs::Job>> list_jobs(Library lib);
// Failed jobs and transfers last updated at or after `since`, newest first, at most 50.
Op<std::vector<ovist_protocol::library::DiagnosticEntry>> recent_failures(Library lib,
                                                                          ovist_protocol::UnixMillis since);

}  // namespace ovist_recorder::library::jobs
