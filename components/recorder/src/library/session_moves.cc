// The stored session moves.
#include "recorder/library/session_moves.h"

#include <limits>

#include "recorder/library/sql.h"
#include "passed_over.h"
#include "try.h"

namespace ovist_recorder::library::session_moves {
namespace {

// NULL means no volume. Text that is no id is an error here, which makes `list` pass over the
// whole row.
LibraryResult<std::optional<ovist_protocol::VolumeId>> optional_volume(const sql::Statement& row, int index) {
  LIB_TRY(text, sql::text_column_opt(row, index));
  if (!text) return std::optional<ovist_protocol::VolumeId>();
  LIB_TRY(id, parse_id(*text));
  return std::optional<ovist_protocol::VolumeId>(ovist_protocol::VolumeId{id});
}

}  // namespace

// Notes a move before it is carried through. The row is built from the sessions table, so the old
// volume is the one stored at that moment, and an unknown session stores nothing and gives false.
// A second note for the same session replaces the first.
Op<bool> record(Library lib, ovist_protocol::SessionId session, std::filesystem::path from_dir,
                std::filesystem::path to_dir, ovist_protocol::VolumeId to_volume, ovist_protocol::UnixMillis at) {
  return lib.call([session, from_dir = std::move(from_dir), to_dir = std::move(to_dir), to_volume,
                   at](Db& db) -> LibraryResult<bool> {
    LIB_TRY(tx, Transaction::begin(db.conn, Commit::synced));
    LIB_TRY(st, db.conn.prepare("INSERT OR REPLACE INTO session_moves (session_id, from_dir, from_volume, to_dir, "
                                "to_volume, started_at) SELECT id, ?2, volume_id, ?3, ?4, ?5 FROM sessions WHERE id = ?1"));
    LIB_CHECK(sql::bind_all(st, session, from_dir, to_dir, to_volume, at));
    LIB_CHECK(st.run());
    // The count belongs to the insert just run: 1 when the session has a row, 0 when the select
    // found none.
    const bool stored = db.conn.changes() > 0;
    LIB_CHECK(tx.commit());
    return stored;
  });
}

// Forgetting a move that is not stored changes nothing and still succeeds.
Op<void> forget(Library lib, ovist_protocol::SessionId session) {
  return lib.call([session](Db& db) -> LibraryResult<void> {
    LIB_TRY(st, db.conn.prepare("DELETE FROM session_moves WHERE session_id = ?1"));
    LIB_CHECK(sql::bind(st, 1, session));
    return st.run();
  });
}

// Oldest move first; moves started in the same millisecond follow their session id, so the order
// is stable.
Op<std::vector<StoredMove>> list(Library lib) {
  return lib.call([](Db& db) -> LibraryResult<std::vector<StoredMove>> {
    LIB_TRY(st, db.conn.prepare("SELECT session_id, from_dir, from_volume, to_dir, to_volume, started_at FROM "
                                "session_moves ORDER BY started_at, session_id"));
    // A move whose row does not read is left as it stands, its folders untouched; the others
    // settle.
    return readable_rows<StoredMove>(st, "session_moves", 0, std::numeric_limits<std::size_t>::max(),
                                     [](const sql::Statement& row) -> LibraryResult<StoredMove> {
      // Any column that fails here makes only this row unreadable. The column numbers follow the
      // select list above.
      LIB_TRY(session, sql::uuid_column(row, 0));
      LIB_TRY(from_dir, sql::text_column(row, 1));
      LIB_TRY(from_volume, optional_volume(row, 2));
      LIB_TRY(to_dir, sql::text_column(row, 3));
      LIB_TRY(to_volume, sql::uuid_column(row, 4));
      LIB_TRY(started, sql::int_column(row, 5));
      return StoredMove{ovist_protocol::SessionId{session}, std::move(from_dir), from_volume, std::move(to_dir),
                        ovist_protocol::VolumeId{to_volume}, ovist_protocol::UnixMillis{started}};
    });
  });
}

}  // namespace ovist_recorder::library::session_moves
