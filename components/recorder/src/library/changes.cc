// Appending to the change log. The switch is read first, so an unlinked PC pays nothing.
#include "recorder/library/changes.h"

#include <sqlite3.h>

#include <algorithm>
#include <limits>

#include "recorder/library/clips.h"
#include "recorder/library/mutes.h"
#include "recorder/library/open.h"
#include "recorder/library/sessions.h"
#include "recorder/library/sql.h"
#include "log_target.h"
#include "passed_over.h"
#include "runtime/log.h"
#include "try.h"

namespace ovist_recorder::library::changes {

LibraryResult<void> append(Db& db, ovist_protocol::UnixMillis at, const ovist_protocol::catalog::CatalogChangeKind& change) {
  if (!db.changes.enabled()) return {};
  auto text = sql::to_json_text(change);
  if (!text) return std::unexpected(std::move(text.error()));
  auto st = db.conn.prepare("INSERT INTO changes (at, change) VALUES (?1, ?2)");
  if (!st) return std::unexpected(std::move(st.error()));
  if (auto b = sql::bind_all(*st, at, *text); !b) return b;
  if (auto r = st->run(); !r) return r;
  db.changes.wake().notify_one();
  return {};
}

}  // namespace ovist_recorder::library::changes

namespace ovist_recorder::library::changes {
namespace {

namespace cat = ovist_protocol::catalog;
namespace games = ovist_protocol::games;
namespace pl = ovist_protocol::library;
using ovist_protocol::ClipId;
using ovist_protocol::MediaTime;
using ovist_protocol::SessionId;
using ovist_protocol::UnixMillis;

// Every id a statement lists, in its order; one that is no id is passed over.
template <class Id>
LibraryResult<std::vector<Id>> read_ids(Connection& conn, std::string_view sql, std::string_view table) {
  LIB_TRY(st, conn.prepare(sql));
  return readable_rows<Id>(st, table, 0, std::numeric_limits<std::size_t>::max(),
                           [](const sql::Statement& row) -> LibraryResult<Id> {
                             LIB_TRY(id, sql::uuid_column(row, 0));
                             return Id{id};
                           });
}

// The changes the start-up repair made, as they stand now.
LibraryResult<void> append_repaired(Db& db, const RepairReport& repaired) {
  const UnixMillis at = ovist_protocol::now_ms();
  for (const auto& id : repaired.ended_sessions) {
    LIB_TRY(session, sessions::read_session(db.conn, id));
    if (session) LIB_CHECK(append(db, at, cat::CatalogChangeKind{cat::SessionUpserted{std::move(*session)}}));
  }
  for (const auto& id : repaired.failed_clips) LIB_CHECK(clips::record_clip_upserted(db, id, at));
  for (const auto& p : repaired.removed_placements)
    LIB_CHECK(append(db, at,
                     cat::CatalogChangeKind{cat::PlacementRemoved{cat::CatalogEntity{cat::ClipEntity{p.clip_id}},
                                                                  p.location}}));
  return {};
}

// Whether a failure is the entry's own or a row's (a value no column holds, a stored row of its
// clip that does not read, a constraint it breaks) rather than the database's (the disk full or
// failing, the file locked, the schema not as this recorder wrote it): an entry of the first
// kind is passed over, one of the second fails its page, which is asked for again later.
bool entry_cannot_be_stored(const Connection& conn, const LibraryError& why) {
  if (why.kind() != LibraryError::Kind::sqlite) return true;
  // The column readers' own errors follow a step that succeeded.
  switch (sqlite3_errcode(conn.raw()) & 0xFF) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
    case SQLITE_CONSTRAINT:
    case SQLITE_MISMATCH:
    case SQLITE_TOOBIG:
    case SQLITE_RANGE:
      return true;
    default:
      return false;
  }
}

}  // namespace

LibraryResult<std::vector<games::GameEvent>> read_game_events(Connection& conn, const SessionId& session) {
  LIB_TRY(st, conn.prepare("SELECT at, game, kind, source, confidence, id FROM game_events WHERE session_id = ?1 "
                           "ORDER BY at, id"));
  LIB_CHECK(sql::bind(st, 1, session));
  return readable_rows<games::GameEvent>(
      st, "game_events", 5, std::numeric_limits<std::size_t>::max(),
      [&](const sql::Statement& row) -> LibraryResult<games::GameEvent> {
        LIB_TRY(at, sql::int_column(row, 0));
        LIB_TRY(game, sql::text_column(row, 1));
        LIB_TRY(kind, sql::from_json_text<games::GameEventKind>(row, 2));
        LIB_TRY(source, sql::from_json_text<games::GameEventSource>(row, 3));
        LIB_TRY(confidence, sql::real_column(row, 4));
        return games::GameEvent{session, MediaTime{at}, ovist_protocol::GameId{std::move(game)}, std::move(kind),
                                source, static_cast<float>(confidence)};
      });
}

LibraryResult<void> append_mute_ranges(Db& db, const pl::MuteTarget& target, UnixMillis at) {
  LIB_TRY(ranges, mutes::read_mute_ranges(db.conn, target));
  if (ranges.empty()) return {};
  return append(db, at, cat::CatalogChangeKind{cat::MuteRangesChanged{target, std::move(ranges)}});
}

LibraryResult<void> collect_snapshot(Db& db) {
  const UnixMillis at = ovist_protocol::now_ms();
  // A row that does not read stays out of the catalog; its neighbours go in.
  LIB_TRY(session_ids, read_ids<SessionId>(db.conn, "SELECT id FROM sessions ORDER BY started_at, id", "sessions"));
  for (const auto& id : session_ids) {
    auto session = sessions::read_session(db.conn, id);
    if (!session) {
      pass_over("sessions", id.to_string(), session.error());
      continue;
    }
    if (!*session) continue;
    LIB_CHECK(append(db, at, cat::CatalogChangeKind{cat::SessionUpserted{std::move(**session)}}));
    LIB_TRY(events, read_game_events(db.conn, id));
    LIB_CHECK(append_mute_ranges(db, pl::MuteTarget{pl::SessionMutes{id}}, at));
    if (!events.empty()) LIB_CHECK(append(db, at, cat::CatalogChangeKind{cat::GameEventsAdded{id, std::move(events)}}));
  }
  LIB_TRY(clip_ids, read_ids<ClipId>(db.conn, "SELECT id FROM clips ORDER BY created_at, id", "clips"));
  for (const auto& id : clip_ids) {
    auto read = clips::read_clip(db.conn, id);
    if (!read) {
      pass_over("clips", id.to_string(), read.error());
      continue;
    }
    auto& row = *read;
    if (!row) continue;
    const auto placements = row->clip.placements;
    LIB_CHECK(append(db, at, cat::CatalogChangeKind{cat::ClipUpserted{std::move(row->clip)}}));
    for (const auto& p : placements)
      LIB_CHECK(append(db, at, cat::CatalogChangeKind{cat::PlacementChanged{
                                   cat::CatalogEntity{cat::ClipEntity{id}}, p}}));
    LIB_CHECK(append_mute_ranges(db, pl::MuteTarget{pl::ClipMutes{id}}, at));
  }
  return {};
}

Op<ChangePage> page(Library lib, std::uint32_t limit) {
  return lib.call([limit](Db& db) -> LibraryResult<ChangePage> {
    LIB_TRY(st, db.conn.prepare("SELECT seq, at, change FROM changes ORDER BY seq LIMIT ?1"));
    LIB_CHECK(sql::bind(st, 1, static_cast<std::int64_t>(limit)));
    ChangePage out;
    for (;;) {
      LIB_TRY(more, st.step());  // rows: each read or named
      if (!more) return out;
      LIB_TRY(seq_value, sql::int_column(st, 0));
      const auto seq = static_cast<std::uint64_t>(seq_value);
      if (out.rows++ == 0) out.first_seq = seq;
      out.last_seq = seq;
      auto at = sql::int_column(st, 1);
      auto change = sql::from_json_text<cat::CatalogChangeKind>(st, 2);
      if (!at || !change) {
        out.unreadable.push_back(seq);
        continue;
      }
      out.changes.push_back(cat::LocalChange{seq, UnixMillis{*at}, std::move(*change)});
    }
  });
}

Op<std::uint32_t> count(Library lib) {
  return lib.call([](Db& db) -> LibraryResult<std::uint32_t> {
    LIB_TRY(st, db.conn.prepare("SELECT COUNT(*) FROM changes"));
    LIB_CHECK(st.step());  // one row: an aggregate
    LIB_TRY(n, sql::int_column(st, 0));
    return static_cast<std::uint32_t>(n);
  });
}

Op<void> trim(Library lib, std::int64_t through) {
  return lib.call([through](Db& db) -> LibraryResult<void> {
    LIB_TRY(st, db.conn.prepare("DELETE FROM changes WHERE seq <= ?1"));
    LIB_CHECK(sql::bind(st, 1, through));
    return st.run();
  });
}

Op<void> snapshot(Library lib, bool emit, RepairReport repaired) {
  return lib.call([emit, repaired = std::move(repaired)](Db& db) -> LibraryResult<void> {
    const bool was = db.changes.enabled();
    auto run = [&]() -> LibraryResult<void> {
      LIB_TRY(tx, Transaction::begin(db.conn));
      db.changes.set_enabled(true);
      if (emit) LIB_CHECK(collect_snapshot(db));
      else LIB_CHECK(append_repaired(db, repaired));
      return tx.commit();
    };
    auto r = run();
    // A catalog that never reached the log must not be followed by its increments.
    if (!r) db.changes.set_enabled(was);
    return r;
  });
}

Op<FeedOutcome> apply_feed(Library lib, std::vector<cat::FeedChange> entries) {
  return lib.call([entries = std::move(entries)](Db& db) -> LibraryResult<FeedOutcome> {
    LIB_TRY(tx, Transaction::begin(db.conn));
    LIB_TRY(device, device_id(db.conn));
    FeedOutcome out;
    std::vector<ClipId> changed;
    const auto mark = [&](const ClipId& id) {
      if (std::find(changed.begin(), changed.end(), id) == changed.end()) changed.push_back(id);
    };
    // Placements on this PC are left to this PC.
    const auto elsewhere = [&](const pl::PlacementLocation& loc) {
      const auto* d = loc.get<pl::DeviceLocation>();
      return !d || d->device_id != device;
    };
    const auto apply = [&](const cat::FeedChange& entry) -> LibraryResult<void> {
      const auto& change = entry.change;
      if (const auto* e = change.get<cat::ClipEdited>()) {
        LIB_TRY(took, clips::apply_edit(db.conn, e->clip_id, e->edit, entry.at));
        if (!took.empty()) mark(e->clip_id);
      } else if (const auto* m = change.get<cat::MuteRangesChanged>()) {
        LIB_TRY(replaced, mutes::replace_mute_ranges(db.conn, m->target, m->ranges));
        if (replaced) {
          std::erase_if(out.mutes, [&](const mutes::MuteRangesUpdate& u) { return u.target == m->target; });
          out.mutes.push_back(mutes::MuteRangesUpdate{m->target, m->ranges});
        }
      } else if (const auto* p = change.get<cat::PlacementChanged>()) {
        const auto* clip = p->entity.get<cat::ClipEntity>();
        if (!clip || !elsewhere(p->placement.location)) return {};
        LIB_TRY(exists, clips::clip_exists(db.conn, clip->clip_id));
        if (!exists) return {};
        LIB_CHECK(clips::upsert_placement_row(db.conn, clip->clip_id, p->placement));
        mark(clip->clip_id);
      } else if (const auto* r = change.get<cat::PlacementRemoved>()) {
        const auto* clip = r->entity.get<cat::ClipEntity>();
        if (!clip || !elsewhere(r->location)) return {};
        LIB_TRY(gone, clips::delete_placement_row(db.conn, clip->clip_id, r->location));
        if (gone) mark(clip->clip_id);
      } else if (const auto* sp = change.get<cat::SessionPurged>()) {
        auto& purged = out.purged_sessions;
        if (std::find(purged.begin(), purged.end(), sp->session_id) == purged.end()) purged.push_back(sp->session_id);
      }
      return {};
    };
    // Each entry under a savepoint of its own: one the library cannot store (a count past what a
    // column holds, a row of its clip that does not read) is taken back whole, named and passed
    // over, so the page applies, its cursor is stored and the pull goes on past it.
    for (const auto& entry : entries) {
      if (entry.origin && *entry.origin == device) continue;
      LIB_CHECK(db.conn.exec("SAVEPOINT feed_entry"));
      if (auto applied = apply(entry); !applied) {
        if (!entry_cannot_be_stored(db.conn, applied.error())) return std::unexpected(std::move(applied.error()));
        LIB_CHECK(db.conn.exec("ROLLBACK TO feed_entry"));
        OVIST_LOG_WARN(kTarget, "a feed entry cannot be stored; it is passed over", {"seq", entry.seq},
                       {"err", applied.error().message()});
      }
      LIB_CHECK(db.conn.exec("RELEASE feed_entry"));
    }
    for (const auto& id : changed) {
      // A clip that no longer reads is not sent: its row is named.
      auto row = clips::read_clip(db.conn, id);
      if (!row) {
        pass_over("clips", id.to_string(), row.error());
        continue;
      }
      if (*row) out.clips.push_back(std::move((*row)->clip));
    }
    LIB_CHECK(tx.commit());
    return out;
  });
}

}  // namespace ovist_recorder::library::changes
