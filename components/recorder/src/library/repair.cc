// The start-up repair, five statements in one transaction.
#include "recorder/library/repair.h"

#include <fmt/format.h>

#include <limits>

#include "protocol/jobs/job_state.h"
#include "protocol/library/clip_origin.h"
#include "protocol/library/transfer.h"
#include "recorder/library/sql.h"
#include "passed_over.h"
#include "try.h"

namespace ovist_recorder::library {
namespace {

namespace pl = ovist_protocol::library;

// A move without a peer from this PC (or one of its volumes) to one of its volumes: ?1 the PC.
constexpr std::string_view kOwnMove =
    "kind = 'move' AND peer IS NULL AND (from_location = ?1 OR from_location LIKE ?1 || ':%') AND to_location LIKE ?1 "
    "|| ':%'";

struct FailedTexts {
  std::string clip, job, transfer;
};

LibraryResult<FailedTexts> failed_texts() {
  const std::string reason(kInterruptedByRestart);
  LIB_TRY(clip, sql::to_json_text(pl::ClipState{pl::ClipFailed{reason}}));
  LIB_TRY(job, sql::to_json_text(ovist_protocol::jobs::JobState{ovist_protocol::jobs::JobState::Failed{reason}}));
  LIB_TRY(transfer, sql::to_json_text(pl::TransferState{pl::TransferFailed{reason}}));
  return FailedTexts{std::move(clip), std::move(job), std::move(transfer)};
}

// The ids a RETURNING statement gives in its first column; one that is no id is passed over.
template <class Id>
LibraryResult<std::vector<Id>> returned_ids(sql::Statement& st, std::string_view table) {
  return readable_rows<Id>(st, table, 0, std::numeric_limits<std::size_t>::max(),
                           [](const sql::Statement& row) -> LibraryResult<Id> {
                             LIB_TRY(id, sql::uuid_column(row, 0));
                             return Id{id};
                           });
}

// Names each row of `table` whose JSON column `column` the repair cannot look into: the repair
// leaves it as it is. `nullable`: NULL is no damage.
LibraryResult<void> name_unreadable(Db& db, std::string_view table, std::string_view column, bool nullable) {
  LIB_TRY(st, db.conn.prepare(fmt::format("SELECT id FROM {0} WHERE {1}NOT json_valid({2})", table,
                                          nullable ? fmt::format("{} IS NOT NULL AND ", column) : std::string(),
                                          column)));
  PassedOver passed(table);
  const auto why = LibraryError::json(fmt::format("{} is not JSON", column));
  for (;;) {
    LIB_TRY(more, st.step());  // rows: each read or named
    if (!more) return {};
    passed.row(st, 0, why);
  }
}

}  // namespace

ovist_runtime::Task<LibraryResult<RepairReport>> repair_after_restart(Library lib, ovist_protocol::UnixMillis now,
                                                                      ovist_protocol::DeviceId device) {
  auto texts = failed_texts();
  if (!texts) return detail::ReadyError{std::move(texts.error())};
  return lib.call([now, device, texts = std::move(*texts)](Db& db) -> LibraryResult<RepairReport> {
    RepairReport report;
    LIB_TRY(tx, Transaction::begin(db.conn));

    // A row whose JSON does not read is named and left as it is (its neighbours are repaired):
    // every look inside a column is guarded, since SQLite fails the whole statement on the first
    // text its JSON functions cannot read.
    LIB_CHECK(name_unreadable(db, "clips", "state", false));
    LIB_CHECK(name_unreadable(db, "jobs", "state", false));
    LIB_CHECK(name_unreadable(db, "transfers", "state", false));
    LIB_CHECK(name_unreadable(db, "transfers", "peer", true));

    LIB_TRY(sessions, db.conn.prepare("UPDATE sessions SET ended_at = ?1 WHERE ended_at IS NULL RETURNING id"));
    LIB_CHECK(sql::bind(sessions, 1, now));
    LIB_TRY(ended, returned_ids<ovist_protocol::SessionId>(sessions, "sessions"));
    report.ended_sessions = std::move(ended);

    LIB_TRY(clips, db.conn.prepare("UPDATE clips SET state = ?1 WHERE CASE WHEN json_valid(state) THEN "
                                   "json_extract(state, '$.type') = 'pending' END RETURNING id"));
    LIB_CHECK(sql::bind(clips, 1, texts.clip));
    LIB_TRY(failed, returned_ids<ovist_protocol::ClipId>(clips, "clips"));
    report.failed_clips = std::move(failed);

    LIB_TRY(jobs, db.conn.prepare("UPDATE jobs SET state = ?1, updated_at = ?2 WHERE CASE WHEN json_valid(state) "
                                  "THEN json_extract(state, '$.type') IN ('queued', 'running') END"));
    LIB_CHECK(sql::bind_all(jobs, texts.job, now));
    LIB_CHECK(jobs.run());

    LIB_TRY(transfers, db.conn.prepare(fmt::format(
                           "UPDATE transfers SET state = ?2, updated_at = ?3 WHERE CASE WHEN json_valid(state) AND "
                           "(peer IS NULL OR json_valid(peer)) THEN json_extract(state, '$.type') IN ('queued', "
                           "'running') AND coalesce(json_extract(peer, '$.stage.type'), '') <> 'relayed' END "
                           "AND NOT ({})",
                           kOwnMove)));
    LIB_CHECK(sql::bind_all(transfers, device, texts.transfer, now));
    LIB_CHECK(transfers.run());

    LIB_TRY(placements, db.conn.prepare(fmt::format(
                            "DELETE FROM clip_placements WHERE state = 'copying' AND NOT EXISTS (SELECT 1 FROM "
                            "transfers WHERE transfers.clip_id = clip_placements.clip_id AND transfers.to_location = "
                            "clip_placements.location AND CASE WHEN json_valid(transfers.state) THEN "
                            "json_extract(transfers.state, '$.type') IN ('queued', 'running') ELSE 1 END AND {}) "
                            "RETURNING clip_id, location",
                            kOwnMove)));
    LIB_CHECK(sql::bind(placements, 1, device));
    LIB_TRY(removed, readable_rows<RepairReport::RemovedPlacement>(
                         placements, "clip_placements", 0, std::numeric_limits<std::size_t>::max(),
                         [](const sql::Statement& row) -> LibraryResult<RepairReport::RemovedPlacement> {
                           LIB_TRY(clip, sql::uuid_column(row, 0));
                           LIB_TRY(key, sql::text_column(row, 1));
                           auto location = pl::PlacementLocation::from_key(key);
                           if (!location)
                             return std::unexpected(LibraryError::invalid(fmt::format("placement location `{}`", key)));
                           return RepairReport::RemovedPlacement{ovist_protocol::ClipId{clip}, std::move(*location)};
                         }));
    report.removed_placements = std::move(removed);

    LIB_CHECK(tx.commit());
    return report;
  });
}

}  // namespace ovist_recorder::library
