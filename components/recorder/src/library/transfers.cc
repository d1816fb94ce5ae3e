// Transfer rows.
#include "recorder/library/transfers.h"

#include <fmt/format.h>

#include <limits>

#include "passed_over.h"
#include "try.h"

namespace ovist_recorder::library::transfers {
namespace {

using ovist_protocol::UnixMillis;

// One transfer by its id: a row that does not read fails the read, naming it.
LibraryResult<std::optional<pl::Transfer>> read_transfer(sql::Statement& st) {
  LIB_TRY(more, st.step());  // one row: by its key
  // No row with this id is an ordinary empty answer, not an error.
  if (!more) return std::optional<pl::Transfer>();
  auto t = transfer_from_row(st);
  if (!t) return std::unexpected(unreadable_row("transfers", st, 0, t.error()));
  return std::optional<pl::Transfer>(std::move(*t));
}

// A terminal state is never overwritten by a late write.
constexpr std::string_view kNotFinished = "json_extract(state, '$.type') NOT IN ('done', 'failed', 'cancelled')";

}  // namespace

// Reads back the key text that insert_transfer writes with to_key. Text that from_key does not
// recognise becomes a conversion error quoting it.
LibraryResult<pl::PlacementLocation> location_column(const sql::Statement& row, int index) {
  LIB_TRY(text, sql::text_column(row, index));
  auto location = pl::PlacementLocation::from_key(text);
  if (!location) return std::unexpected(LibraryError::conversion(index, fmt::format("location `{}`", text)));
  return std::move(*location);
}

// Reads by position, so kTransferColumns must keep the order used here, and queries must select it
// from column 0. insert_transfer binds in the same order counted from 1: the state is column 5
// here and ?6 there. The first column that fails ends the read, and no partly filled transfer is
// returned.
LibraryResult<pl::Transfer> transfer_from_row(const sql::Statement& row) {
  LIB_TRY(id, sql::uuid_column(row, 0));
  LIB_TRY(clip, sql::uuid_column(row, 1));
  LIB_TRY(kind, sql::text_column(row, 2));
  LIB_TRY(from, location_column(row, 3));
  LIB_TRY(to, location_column(row, 4));
  LIB_TRY(state, sql::from_json_text<pl::TransferState>(row, 5));
  LIB_TRY(bytes, sql::size_column(row, 6));
  LIB_TRY(created, sql::int_column(row, 7));
  LIB_TRY(updated, sql::int_column(row, 8));
  LIB_TRY(peer, sql::from_json_text_opt<pl::PeerTransfer>(row, 9));
  pl::Transfer t;
  t.id = ovist_protocol::TransferId{id};
  t.clip_id = ovist_protocol::ClipId{clip};
  t.kind = kind == "move" ? pl::TransferKind::move : pl::TransferKind::copy;
  t.from = std::move(from);
  t.to = std::move(to);
  t.state = std::move(state);
  t.bytes = bytes;
  t.created_at = UnixMillis{created};
  t.updated_at = UnixMillis{updated};
  t.peer = std::move(peer);
  return t;
}

Op<void> insert_transfer(Library lib, pl::Transfer transfer) {
  // Turned to JSON before the database call, so a failure comes back as a finished operation
  // without touching the database. It also has to precede the move of `transfer` into the closure
  // below.
  auto state = sql::to_json_text(transfer.state);
  if (!state) return detail::ReadyError{std::move(state.error())};
  std::optional<std::string> peer;
  if (transfer.peer) {
    auto p = sql::to_json_text(*transfer.peer);
    if (!p) return detail::ReadyError{std::move(p.error())};
    peer = std::move(*p);
  }
  // The closure owns all it uses, so it does not depend on the caller's arguments staying alive
  // until it runs.
  return lib.call([t = std::move(transfer), state = std::move(*state), peer = std::move(peer)](Db& db)
                      -> LibraryResult<void> {
    // OR REPLACE swaps out a row with the same key as a whole. The kNotFinished condition does not
    // apply here, so inserting an existing id can overwrite a finished transfer.
    LIB_TRY(st, db.conn.prepare(fmt::format(
                    "INSERT OR REPLACE INTO transfers ({}) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
                    kTransferColumns)));
    // Wrapping the count in Bytes selects the bind overload that refuses values above the signed
    // 64-bit range.
    LIB_CHECK(sql::bind_all(st, t.id, t.clip_id, t.kind == pl::TransferKind::move ? "move" : "copy", t.from.to_key(),
                            t.to.to_key(), state, ovist_protocol::Bytes{t.bytes}, t.created_at, t.updated_at, peer));
    return st.run();
  });
}

// Gives true when a row was changed, and false both for an unknown id and for a transfer that has
// already ended. If a row is 'done' and a late 'running' arrives, the UPDATE matches nothing, the
// count is 0 and the row stays 'done'.
Op<bool> set_transfer_state(Library lib, ovist_protocol::TransferId id, pl::TransferState state, UnixMillis at,
                            Commit commit) {
  auto text = sql::to_json_text(state);
  if (!text) return detail::ReadyError{std::move(text.error())};
  return lib.call([id, text = std::move(*text), at, commit](Db& db) -> LibraryResult<bool> {
    // The explicit transaction is what carries the caller's `commit` choice; the UPDATE alone
    // would not need one.
    LIB_TRY(tx, Transaction::begin(db.conn, commit));
    LIB_TRY(st, db.conn.prepare(
                    fmt::format("UPDATE transfers SET state = ?2, updated_at = ?3 WHERE id = ?1 AND {}", kNotFinished)));
    LIB_CHECK(sql::bind_all(st, id, text, at));
    LIB_CHECK(st.run());
    // Taken straight after the UPDATE, because the connection's count belongs to its latest change
    // and a later write would replace it.
    const bool changed = db.conn.changes() > 0;
    LIB_CHECK(tx.commit());
    return changed;
  });
}

// Writes state and peer in one UPDATE, so a reader cannot see the new state beside the old peer.
// The peer column is set on every matching write: calling without a peer clears the stored one
// rather than keeping it. The result means the same as in set_transfer_state.
Op<bool> set_transfer_peer_state(Library lib, ovist_protocol::TransferId id, pl::TransferState state,
                                 std::optional<pl::PeerTransfer> peer, UnixMillis at) {
  auto text = sql::to_json_text(state);
  if (!text) return detail::ReadyError{std::move(text.error())};
  std::optional<std::string> peer_text;
  if (peer) {
    auto p = sql::to_json_text(*peer);
    if (!p) return detail::ReadyError{std::move(p.error())};
    peer_text = std::move(*p);
  }
  return lib.call([id, text = std::move(*text), peer_text = std::move(peer_text), at](Db& db) -> LibraryResult<bool> {
    LIB_TRY(st, db.conn.prepare(fmt::format(
                    "UPDATE transfers SET state = ?2, peer = ?3, updated_at = ?4 WHERE id = ?1 AND {}", kNotFinished)));
    LIB_CHECK(sql::bind_all(st, id, text, peer_text, at));
    LIB_CHECK(st.run());
    return db.conn.changes() > 0;
  });
}

// Stricter than the lists: a row that cannot be read is an error here, since the caller asked for
// that very transfer.
Op<std::optional<pl::Transfer>> get_transfer(Library lib, ovist_protocol::TransferId id) {
  return lib.call([id](Db& db) -> LibraryResult<std::optional<pl::Transfer>> {
    LIB_TRY(st, db.conn.prepare(fmt::format("SELECT {} FROM transfers WHERE id = ?1", kTransferColumns)));
    LIB_CHECK(sql::bind(st, 1, id));
    return read_transfer(st);
  });
}

Op<std::vector<pl::Transfer>> list_transfers(Library lib) {
  return lib.call([](Db& db) -> LibraryResult<std::vector<pl::Transfer>> {
    // Stepped along the index until the list is full: a row that does not read is passed over.
    LIB_TRY(st, db.conn.prepare(
                    fmt::format("SELECT {} FROM transfers ORDER BY created_at DESC, id DESC", kTransferColumns)));
    // The limit is applied while reading and not as an SQL LIMIT, where an unreadable row would
    // use up a place. With a limit of 3 and the second of four rows unreadable, the result is rows
    // 1, 3 and 4.
    return readable_rows<pl::Transfer>(st, "transfers", 0, static_cast<std::size_t>(kListLimit), transfer_from_row);
  });
}

Op<std::vector<pl::Transfer>> list_unfinished(Library lib) {
  return lib.call([](Db& db) -> LibraryResult<std::vector<pl::Transfer>> {
    // json_extract raises an error on malformed JSON, and one bad row would then fail the whole
    // query. CASE tests validity first, and without an ELSE it gives NULL for such a row, which
    // WHERE treats as no match.
    LIB_TRY(st, db.conn.prepare(fmt::format("SELECT {} FROM transfers WHERE CASE WHEN json_valid(state) THEN "
                                            "json_extract(state, '$.type') IN ('queued', 'running') END ORDER BY "
                                            "created_at DESC, id DESC",
                                            kTransferColumns)));
    // No cap here, unlike list_transfers: a cut-off list would hide older transfers that are still
    // queued or running.
    return readable_rows<pl::Transfer>(st, "transfers", 0, std::numeric_limits<std::size_t>::max(),
                                              transfer_from_row);
  });
}

}  // namespace ovist_recorder::library::transfers
