// The start-up repair, five statements in one transaction.
#include "recorder/library/repair.h"

#include <fmt/format.h>

#include "protocol/jobs/job_state.h"
#include "protocol/library/clip_origin.h"
#include "protocol/library/transfer.h"
#include "recorder/library/sql.h"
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

// The ids a RETURNING statement gives in its first column.
template <class Id>
LibraryResult<std::vector<Id>> returned_ids(sql::Statement& st) {
  std::vector<Id> out;
  for (;;) {
    LIB_TRY(more, st.step());
    if (!more) return out;
    LIB_TRY(id, sql::uuid_column(st, 0));
    out.push_back(Id{id});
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

    LIB_TRY(sessions, db.conn.prepare("UPDATE sessions SET ended_at = ?1 WHERE ended_at IS NULL RETURNING id"));
    LIB_CHECK(sql::bind(sessions, 1, now));
    LIB_TRY(ended, returned_ids<ovist_protocol::SessionId>(sessions));
    report.ended_sessions = std::move(ended);

    LIB_TRY(clips, db.conn.prepare(
                       "UPDATE clips SET state = ?1 WHERE json_extract(state, '$.type') = 'pending' RETURNING id"));
    LIB_CHECK(sql::bind(clips, 1, texts.clip));
    LIB_TRY(failed, returned_ids<ovist_protocol::ClipId>(clips));
    report.failed_clips = std::move(failed);

    LIB_TRY(jobs, db.conn.prepare("UPDATE jobs SET state = ?1, updated_at = ?2 WHERE json_extract(state, '$.type') "
                                  "IN ('queued', 'running')"));
    LIB_CHECK(sql::bind_all(jobs, texts.job, now));
    LIB_CHECK(jobs.run());

    LIB_TRY(transfers, db.conn.prepare(fmt::format(
                           "UPDATE transfers SET state = ?2, updated_at = ?3 WHERE json_extract(state, '$.type') IN "
                           "('queued', 'running') AND coalesce(json_extract(peer, '$.stage.type'), '') <> 'relayed' "
                           "AND NOT ({})",
                           kOwnMove)));
    LIB_CHECK(sql::bind_all(transfers, device, texts.transfer, now));
    LIB_CHECK(transfers.run());

    LIB_TRY(placements, db.conn.prepare(fmt::format(
                            "DELETE FROM clip_placements WHERE state = 'copying' AND NOT EXISTS (SELECT 1 FROM "
                            "transfers WHERE transfers.clip_id = clip_placements.clip_id AND transfers.to_location = "
                            "clip_placements.location AND json_extract(transfers.state, '$.type') IN ('queued', "
                            "'running') AND {}) RETURNING clip_id, location",
                            kOwnMove)));
    LIB_CHECK(sql::bind(placements, 1, device));
    for (;;) {
      LIB_TRY(more, placements.step());
      if (!more) break;
      LIB_TRY(clip, sql::uuid_column(placements, 0));
      LIB_TRY(key, sql::text_column(placements, 1));
      auto location = pl::PlacementLocation::from_key(key);
      if (!location) return std::unexpected(LibraryError::invalid(fmt::format("placement location `{}`", key)));
      report.removed_placements.push_back({ovist_protocol::ClipId{clip}, std::move(*location)});
    }

    LIB_CHECK(tx.commit());
    return report;
  });
}

}  // namespace ovist_recorder::library
