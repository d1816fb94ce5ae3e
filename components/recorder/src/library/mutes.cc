// Mute range rows and the operations on them.
#include "recorder/library/mutes.h"

#include <limits>

#include "protocol/catalog/catalog_change.h"
#include "protocol/json.h"
#include "protocol/library/mute.h"
#include "recorder/library/changes.h"
#include "recorder/library/open.h"
#include "passed_over.h"
#include "try.h"

namespace ovist_recorder::library::mutes {
namespace {

namespace cat = ovist_protocol::catalog;
using ovist_protocol::AudioTrackId;
using ovist_protocol::MediaTime;

// Keeps the mute ranges of sessions and clips as rows of mute_ranges and reports each change to
// them. A row written here names its session, and also its clip when the clip owns it, so a null
// clip_id is what marks a range as the session's own. The functions taking a Library run through
// lib.call, and those that write open a transaction, change rows, call record_mutes_changed and
// commit last, so a failure on the way leaves the stored rows as they were. The functions taking a
// Connection or Db open no transaction and rely on the caller's.
std::string source_text(pl::MuteSource source) {
  std::string text = ovist_protocol::json::to_json(source);
  // The JSON form of a source is a quoted string and the column holds it bare, so the outer quotes
  // are cut off; parse_mute_source puts them back. For a three-character text of quote, x, quote,
  // first is 1 and the length is 1 + 1 - 1 = 1, which leaves x.
  const auto first = text.find_first_not_of('"');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of('"') + 1 - first);
}

// The id text the statement binds for the target.
const ovist_protocol::Uuid& target_id(const pl::MuteTarget& target) {
  // The kind of target chosen here must match the column in the caller's SQL: a session id for
  // session_id, a clip id for clip_id or the key of clips.
  if (const auto* s = target.get<pl::SessionMutes>()) return s->session_id.uuid;
  return target.get<pl::ClipMutes>()->clip_id.uuid;
}

// Gives the clip_id value for new rows: nothing for a session target, which is stored as NULL and
// keeps the row in the session's own list.
std::optional<ClipId> target_clip(const pl::MuteTarget& target) {
  if (const auto* c = target.get<pl::ClipMutes>()) return c->clip_id;
  return std::nullopt;
}

// Runs a lookup with one id parameter and one id column. No row gives an empty optional, which
// callers take as a missing owner, while stored text that is no id is an error.
LibraryResult<std::optional<SessionId>> single_id(Connection& conn, std::string_view sql,
                                                  const ovist_protocol::Uuid& id) {
  LIB_TRY(st, conn.prepare(sql));
  LIB_CHECK(sql::bind(st, 1, id));
  LIB_TRY(more, st.step());  // one row: by its key
  if (!more) return std::optional<SessionId>();
  LIB_TRY(text, sql::text_column(st, 0));
  LIB_TRY(parsed, parse_id(text));
  return std::optional<SessionId>(SessionId{parsed});
}

}  // namespace

// The stored text goes between quotes again so that the JSON reader accepts it as a string. The
// index only tells the conversion error which column was at fault.
LibraryResult<pl::MuteSource> parse_mute_source(std::string_view stored, int index) {
  auto v = ovist_protocol::json::from_json<pl::MuteSource>("\"" + std::string(stored) + "\"");
  if (!v) return std::unexpected(LibraryError::conversion(index, v.error().display()));
  return *v;
}

LibraryResult<std::vector<pl::MuteRange>> read_mute_ranges(Connection& conn, const pl::MuteTarget& target) {
  // Clip rows carry their session's id too, so without the clip_id IS NULL test a session's list
  // would also take in the ranges of its clips. The sort ends with the id, so ranges with the same
  // start and track still come back in a fixed order, which the comparison in replace_mute_ranges
  // needs.
  const std::string_view sql =
      target.is<pl::SessionMutes>()
          ? "SELECT id, track_id, range_start, range_end, source FROM mute_ranges WHERE session_id = ?1 AND "
            "clip_id IS NULL ORDER BY range_start, track_id, id"
          : "SELECT id, track_id, range_start, range_end, source FROM mute_ranges WHERE clip_id = ?1 ORDER BY "
            "range_start, track_id, id";
  LIB_TRY(st, conn.prepare(sql));
  LIB_CHECK(sql::bind(st, 1, target_id(target)));
  // A range that does not read is left out wherever the ranges are read, named in the log: its
  // place on the timeline is unknown, so no read could honour it, and one damaged row must not
  // stop the user muting, cutting or listing the rest. It stays stored until a whole new list
  // for its owner replaces it.
  return readable_rows<pl::MuteRange>(st, "mute_ranges", 0, std::numeric_limits<std::size_t>::max(),
                                      [](const sql::Statement& row) -> LibraryResult<pl::MuteRange> {
    LIB_TRY(id_text, sql::text_column(row, 0));
    LIB_TRY(track, sql::text_column(row, 1));
    LIB_TRY(start, sql::int_column(row, 2));
    LIB_TRY(end, sql::int_column(row, 3));
    LIB_TRY(source_stored, sql::text_column(row, 4));
    LIB_TRY(source, parse_mute_source(source_stored));
    LIB_TRY(id, parse_id(id_text));
    return pl::MuteRange{MuteRangeId{id}, AudioTrackId{std::move(track)},
                         pl::MediaRange{MediaTime{start}, MediaTime{end}}, source};
  });
}

// Always takes the session, even for a clip's range, because mute_range_owner and the session
// query both count on session_id being filled in.
LibraryResult<void> insert_mute_range_row(Connection& conn, const SessionId& session,
                                          const std::optional<ClipId>& clip, const pl::MuteRange& range) {
  LIB_TRY(st, conn.prepare("INSERT INTO mute_ranges (id, session_id, clip_id, track_id, range_start, range_end, "
                           "source) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"));
  LIB_CHECK(sql::bind_all(st, range.id, session, clip, range.track_id.value, range.range.start, range.range.end,
                          source_text(range.source)));
  return st.run();
}

// Returns true only when rows were rewritten; a missing owner and an unchanged list both give
// false. It neither opens a transaction nor records the change, so the caller has to hold one
// around the delete and the inserts, or a failed insert could leave the list half replaced.
LibraryResult<bool> replace_mute_ranges(Connection& conn, const pl::MuteTarget& target,
                                        const std::vector<pl::MuteRange>& ranges) {
  LIB_TRY(owner, owner_session(conn, target));
  if (!owner) return false;
  LIB_TRY(current, read_mute_ranges(conn, target));
  // The comparison is by position: the same ranges in another order than the query's count as a
  // change and are written again. Rows that do not read are absent from current, so they do not
  // count as a difference.
  if (current == ranges) return false;
  LIB_TRY(st, conn.prepare(target.is<pl::SessionMutes>()
                               ? "DELETE FROM mute_ranges WHERE session_id = ?1 AND clip_id IS NULL"
                               : "DELETE FROM mute_ranges WHERE clip_id = ?1"));
  // Deletes by the same condition that read_mute_ranges selects by, so replacing a session's list
  // leaves the ranges of its clips alone.
  LIB_CHECK(sql::bind(st, 1, target_id(target)));
  LIB_CHECK(st.run());
  const auto clip = target_clip(target);
  for (const auto& r : ranges) LIB_CHECK(insert_mute_range_row(conn, *owner, clip, r));
  return true;
}

// Finds the session that rows of this target must name. For a session the query returns the id it
// was given, which serves as the check that the session exists.
LibraryResult<std::optional<SessionId>> owner_session(Connection& conn, const pl::MuteTarget& target) {
  if (target.is<pl::SessionMutes>()) return single_id(conn, "SELECT id FROM sessions WHERE id = ?1", target_id(target));
  return single_id(conn, "SELECT session_id FROM clips WHERE id = ?1", target_id(target));
}

LibraryResult<std::optional<pl::MuteTarget>> mute_range_owner(Connection& conn, const MuteRangeId& id) {
  LIB_TRY(st, conn.prepare("SELECT session_id, clip_id FROM mute_ranges WHERE id = ?1"));
  LIB_CHECK(sql::bind(st, 1, id));
  LIB_TRY(more, st.step());  // one row: by its key
  if (!more) return std::optional<pl::MuteTarget>();
  // The clip column is looked at first because a clip's row has a session_id as well; testing the
  // session first would report every clip range as the session's.
  LIB_TRY(clip_text, sql::text_column_opt(st, 1));
  if (clip_text) {
    LIB_TRY(clip, parse_id(*clip_text));
    return std::optional<pl::MuteTarget>(pl::MuteTarget{pl::ClipMutes{ClipId{clip}}});
  }
  LIB_TRY(session_text, sql::text_column(st, 0));
  LIB_TRY(session, parse_id(session_text));
  return std::optional<pl::MuteTarget>(pl::MuteTarget{pl::SessionMutes{SessionId{session}}});
}

// Call it after the rows are changed and before the commit: it reads the whole list back, so the
// recorded change and the returned update hold the stored state in query order, not just the
// ranges the caller passed.
LibraryResult<MuteRangesUpdate> record_mutes_changed(Db& db, const pl::MuteTarget& target) {
  LIB_TRY(ranges, read_mute_ranges(db.conn, target));
  LIB_CHECK(changes::append(db, ovist_protocol::now_ms(),
                            cat::CatalogChangeKind{cat::MuteRangesChanged{target, ranges}}));
  return MuteRangesUpdate{target, std::move(ranges)};
}

Op<std::optional<std::vector<pl::MuteRange>>> list_mute_ranges(Library lib, pl::MuteTarget target) {
  return lib.call([target = std::move(target)](Db& db) -> LibraryResult<std::optional<std::vector<pl::MuteRange>>> {
    LIB_TRY(owner, owner_session(db.conn, target));
    // An empty optional means the target does not exist, which differs from an empty list for a
    // target without mutes.
    if (!owner) return std::optional<std::vector<pl::MuteRange>>();
    LIB_TRY(ranges, read_mute_ranges(db.conn, target));
    return std::optional<std::vector<pl::MuteRange>>(std::move(ranges));
  });
}

Op<std::optional<MuteRangesUpdate>> add_mute_range(Library lib, pl::MuteTarget target,
                                                   std::vector<pl::MuteRange> ranges) {
  return lib.call([target = std::move(target),
                   ranges = std::move(ranges)](Db& db) -> LibraryResult<std::optional<MuteRangesUpdate>> {
    LIB_TRY(tx, Transaction::begin(db.conn));
    LIB_TRY(owner, owner_session(db.conn, target));
    // Leaving without a commit rolls the transaction back as tx goes out of scope; nothing has
    // been written by this point.
    if (!owner) return std::optional<MuteRangesUpdate>();
    const auto clip = target_clip(target);
    // New ranges are added beside the stored ones, with no merging here. An empty input inserts
    // nothing but still records a change with the current list.
    for (const auto& r : ranges) LIB_CHECK(insert_mute_range_row(db.conn, *owner, clip, r));
    LIB_TRY(update, record_mutes_changed(db, target));
    LIB_CHECK(tx.commit());
    return std::optional<MuteRangesUpdate>(std::move(update));
  });
}

namespace {

// Runs one statement on the range, then records its target's list.
Op<std::optional<MuteRangesUpdate>> change_range(Library lib, MuteRangeId id, std::string_view sql,
                                                 std::optional<pl::MediaRange> range) {
  // The statement is captured as a view, not a copy, so its text must outlive the call; both
  // callers pass string literals, which do.
  return lib.call([id, sql, range](Db& db) -> LibraryResult<std::optional<MuteRangesUpdate>> {
    LIB_TRY(tx, Transaction::begin(db.conn));
    // The owner is looked up before the statement runs, since after a DELETE there is no row left
    // to tell whose list changed.
    LIB_TRY(target, mute_range_owner(db.conn, id));
    if (!target) return std::optional<MuteRangesUpdate>();
    LIB_TRY(st, db.conn.prepare(sql));
    LIB_CHECK(sql::bind(st, 1, id));
    // Binds from the first parameter again, so id stays ?1 while start and end become ?2 and ?3.
    // The DELETE has only ?1 and comes without a range.
    if (range) LIB_CHECK(sql::bind_all(st, id, range->start, range->end));
    LIB_CHECK(st.run());
    LIB_TRY(update, record_mutes_changed(db, *target));
    LIB_CHECK(tx.commit());
    return std::optional<MuteRangesUpdate>(std::move(update));
  });
}

}  // namespace

Op<std::optional<MuteRangesUpdate>> remove_mute_range(Library lib, MuteRangeId id) {
  return change_range(std::move(lib), id, "DELETE FROM mute_ranges WHERE id = ?1", std::nullopt);
}

Op<std::optional<MuteRangesUpdate>> update_mute_range(Library lib, MuteRangeId id, pl::MediaRange range) {
  return change_range(std::move(lib), id, "UPDATE mute_ranges SET range_start = ?2, range_end = ?3 WHERE id = ?1",
                      range);
}

Op<std::optional<MuteRangesUpdate>> copy_session_mutes_to_clip(Library lib, ClipId clip, pl::MediaRange range,
                                                               std::vector<pl::MuteRange> open) {
  return lib.call([clip, range, open = std::move(open)](Db& db) -> LibraryResult<std::optional<MuteRangesUpdate>> {
    LIB_TRY(tx, Transaction::begin(db.conn));
    LIB_TRY(update, copy_session_mute_rows(db, clip, range, open));
    // An empty update means that the clip is missing or nothing was copied, so there is nothing to
    // commit.
    if (!update) return update;
    LIB_CHECK(tx.commit());
    return update;
  });
}

Op<std::optional<MuteRangesUpdate>> copy_clip_mutes_to_clip(Library lib, ClipId from, ClipId clip,
                                                            pl::MediaRange range) {
  return lib.call([from, clip, range](Db& db) -> LibraryResult<std::optional<MuteRangesUpdate>> {
    LIB_TRY(tx, Transaction::begin(db.conn));
    const pl::MuteTarget target{pl::ClipMutes{clip}};
    // The copies are stored under the session of the receiving clip. The source clip is not
    // checked: a missing one simply yields no ranges.
    LIB_TRY(session, owner_session(db.conn, target));
    if (!session) return std::optional<MuteRangesUpdate>();
    LIB_TRY(ranges, read_mute_ranges(db.conn, pl::MuteTarget{pl::ClipMutes{from}}));
    // Both clips' ranges are on their session's clock: cut, never shifted.
    const auto copies = pl::mute::copy_mutes_to_clip(ranges, range.start, range.end);
    // With nothing to copy, no change is recorded and the caller gets the same empty result as for
    // a missing clip.
    if (copies.empty()) return std::optional<MuteRangesUpdate>();
    for (const auto& r : copies) LIB_CHECK(insert_mute_range_row(db.conn, *session, clip, r));
    LIB_TRY(update, record_mutes_changed(db, target));
    LIB_CHECK(tx.commit());
    return std::optional<MuteRangesUpdate>(std::move(update));
  });
}

// Works inside the caller's transaction, so the copy can be committed together with other writes.
// The copies join any ranges the clip already has.
LibraryResult<std::optional<MuteRangesUpdate>> copy_session_mute_rows(Db& db, const ClipId& clip, pl::MediaRange range,
                                                                      const std::vector<pl::MuteRange>& open) {
  const pl::MuteTarget target{pl::ClipMutes{clip}};
  LIB_TRY(session, owner_session(db.conn, target));
  if (!session) return std::optional<MuteRangesUpdate>();
  LIB_TRY(ranges, read_mute_ranges(db.conn, pl::MuteTarget{pl::SessionMutes{*session}}));
  // The caller's open ranges are cut together with the stored ones, but are not themselves written
  // to the session's list.
  ranges.insert(ranges.end(), open.begin(), open.end());
  const auto copies = pl::mute::copy_mutes_to_clip(ranges, range.start, range.end);
  if (copies.empty()) return std::optional<MuteRangesUpdate>();
  for (const auto& r : copies) LIB_CHECK(insert_mute_range_row(db.conn, *session, clip, r));
  LIB_TRY(update, record_mutes_changed(db, target));
  return std::optional<MuteRangesUpdate>(std::move(update));
}

}  // namespace ovist_recorder::library::mutes
