// Clip and placement rows, the search, and the operations on clips.
#include "recorder/library/clips.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "protocol/catalog/catalog_change.h"
#include "protocol/library/mute.h"
#include "protocol/library/track.h"
#include "recorder/library/changes.h"
#include "recorder/library/cursor.h"
#include "recorder/library/jobs.h"
#include "recorder/library/open.h"
#include "runtime/log.h"
#include "log_target.h"
#include "passed_over.h"
#include "try.h"

namespace ovist_recorder::library::clips {
namespace {

namespace cat = ovist_protocol::catalog;
namespace games = ovist_protocol::games;
using ovist_protocol::Bytes;
using ovist_protocol::DeviceId;
using ovist_protocol::MediaTime;

// The name given here is what the state column of clip_placements holds. The search compares that
// column with the literal 'present', so the enum's name and that literal have to stay the same
// word.
std::string_view state_text(pl::PlacementState state) { return ovist_protocol::json::enum_name(state); }

// Works backwards from state_text: it tries the four states in turn and takes the one whose name
// equals the text. A state added to the enum has to be added to this list too, or rows stored with
// it come back as none and placements_of treats them as unreadable.
std::optional<pl::PlacementState> parse_state(std::string_view text) {
  for (auto s : {pl::PlacementState::copying, pl::PlacementState::present, pl::PlacementState::removing,
                 pl::PlacementState::failed})
    if (state_text(s) == text) return s;
  return std::nullopt;
}

cat::CatalogEntity clip_entity(const ClipId& id) { return cat::CatalogEntity{cat::ClipEntity{id}}; }


// The clip as stored, without its paths; none without a row.
LibraryResult<std::optional<pl::Clip>> read_clip_record(Connection& conn, const ClipId& id) {
  // This goes through read_clip, so the clip comes with its placements, and a placement row that
  // does not read fails the call. Called inside a transaction, it sees the writes already made
  // there, which is why the operations below call it after their updates.
  LIB_TRY(row, read_clip(conn, id));
  if (!row) return std::optional<pl::Clip>();
  return std::optional<pl::Clip>(std::move(row->clip));
}

// One statement with a path, in a transaction of its own.
Op<void> update_paths(Library lib, std::string sql, ClipId id, std::optional<std::filesystem::path> first,
                      std::optional<std::filesystem::path> second, int params) {
  // `params` is the number of placeholders in the statement, the id included. SQLite refuses to
  // bind a parameter the statement does not have, so a statement ending at ?2 must come with 2. An
  // id without a row changes nothing and still succeeds. Nothing is appended to the change log, as
  // the paths are no part of pl::Clip.
  return lib.call([sql = std::move(sql), id, first = std::move(first), second = std::move(second),
                   params](Db& db) -> LibraryResult<void> {
    LIB_TRY(tx, Transaction::begin(db.conn));
    LIB_TRY(st, db.conn.prepare(sql));
    LIB_CHECK(sql::bind(st, 1, id));
    if (params >= 2) LIB_CHECK(sql::bind(st, 2, first));
    if (params >= 3) LIB_CHECK(sql::bind(st, 3, second));
    LIB_CHECK(st.run());
    return tx.commit();
  });
}

}  // namespace

// The numbers are positions in kClipColumns, so a column moved or inserted there has to be moved
// here as well. Placements live in another table and stay empty until read_placements or
// placements_of fills them in. Apart from the track list, one column that fails to read fails the
// row.
LibraryResult<ClipRow> clip_from_row(const sql::Statement& row) {
  ClipRow out;
  auto& c = out.clip;
  LIB_TRY(id, sql::uuid_column(row, 0));
  LIB_TRY(session, sql::uuid_column(row, 1));
  LIB_TRY(start, sql::int_column(row, 2));
  LIB_TRY(end, sql::int_column(row, 3));
  LIB_TRY(title, sql::text_column(row, 4));
  LIB_TRY(game, sql::from_json_text_opt<games::GameRef>(row, 5));
  LIB_TRY(created, sql::int_column(row, 6));
  LIB_TRY(origin, sql::from_json_text<pl::ClipOrigin>(row, 7));
  LIB_TRY(state, sql::from_json_text<pl::ClipState>(row, 8));
  LIB_TRY(tags, sql::from_json_text<std::vector<std::string>>(row, 9));
  LIB_TRY(starred, sql::int_column(row, 10));
  LIB_TRY(reviewed, sql::int_column(row, 11));
  LIB_TRY(deleted, sql::int_column_opt(row, 12));
  LIB_TRY(size, sql::size_column_opt(row, 13));
  LIB_TRY(file, sql::text_column_opt(row, 14));
  LIB_TRY(thumbnail, sql::text_column_opt(row, 15));
  LIB_TRY(recorded_on, sql::uuid_column(row, 16));
  c.id = ClipId{id};
  c.session_id = SessionId{session};
  c.range = pl::MediaRange{MediaTime{start}, MediaTime{end}};
  c.title = std::move(title);
  c.game = std::move(game);
  c.created_at = UnixMillis{created};
  c.origin = std::move(origin);
  c.state = std::move(state);
  c.tags = std::move(tags);
  c.starred = starred != 0;
  c.reviewed = reviewed != 0;
  if (deleted) c.deleted_at = UnixMillis{*deleted};
  if (size) c.size = Bytes{*size};
  c.recorded_on = DeviceId{recorded_on};
  // The copy of the file's tracks: a list that does not read takes nothing else of the clip with
  // it, the clip is sent as one whose tracks are not known.
  if (auto tracks = sql::from_json_text_opt<std::vector<pl::TrackInfo>>(row, 17); tracks && *tracks)
    c.tracks = std::move(**tracks);
  // The paths go into the ClipRow beside the clip, not into the clip itself, so code that passes
  // on just `clip` leaves them behind.
  if (file) out.file = std::filesystem::path(std::move(*file));
  if (thumbnail) out.thumbnail = std::filesystem::path(std::move(*thumbnail));
  return out;
}

// There are three outcomes to tell apart: a row, an empty optional when no clip has the id, and an
// error when the clip or one of its placements does not read. Callers that treat the last two
// alike would take a damaged clip for a missing one.
LibraryResult<std::optional<ClipRow>> read_clip(Connection& conn, const ClipId& id) {
  LIB_TRY(st, conn.prepare(fmt::format("SELECT {} FROM clips WHERE id = ?1", kClipColumns)));
  LIB_CHECK(sql::bind(st, 1, id));
  LIB_TRY(found, st.step());  // one row: by its id
  if (!found) return std::optional<ClipRow>();
  LIB_TRY(row, clip_from_row(st));
  // read_placements works on a list, so the single row is wrapped in one and taken out again
  // afterwards.
  std::vector<ClipRow> rows{std::move(row)};
  LIB_CHECK(read_placements(conn, rows));
  return std::optional<ClipRow>(std::move(rows.front()));
}

// Writes the clips row alone. The clip's placements are left to the caller, which adds them in the
// same transaction, and the file and thumbnail columns are not in the list, since a pl::Clip
// carries no paths.
LibraryResult<void> insert_clip_row(Connection& conn, const pl::Clip& clip, const std::optional<ClipId>& cut_from) {
  std::optional<std::string> game;
  std::optional<std::string> game_id;
  if (clip.game) {
    LIB_TRY(g, sql::to_json_text(*clip.game));
    game = std::move(g);
    // The id is stored a second time outside the JSON, so that the search can compare game_id with
    // a plain equality. The two are written together here and have to agree.
    game_id = clip.game->id.value;
  }
  LIB_TRY(origin, sql::to_json_text(clip.origin));
  LIB_TRY(state, sql::to_json_text(clip.state));
  LIB_TRY(tags, sql::to_json_text(clip.tags));
  // The clip's file has the tracks of what it is cut from: the clip keeps a copy of their list,
  // read from the clip cut from or the session's row in the same statement, so that nothing it
  // does later needs that row.
  LIB_TRY(st, conn.prepare("INSERT INTO clips (id, session_id, range_start, range_end, title, game, game_id, "
                           "created_at, origin, state, tags, starred, reviewed, deleted_at, size, recorded_on, tracks) "
                           "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, "
                           "COALESCE((SELECT c.tracks FROM clips AS c WHERE c.id = ?17), "
                           "(SELECT s.tracks FROM sessions AS s WHERE s.id = ?2)))"));
  // The values follow the placeholders ?1 to ?17 in order, so a new column shifts what comes after
  // it. With no `cut_from`, ?17 is NULL, `c.id = NULL` matches no row, and COALESCE goes on to the
  // session's tracks. The same happens when the clip cut from has no tracks stored.
  LIB_CHECK(sql::bind_all(st, clip.id, clip.session_id, clip.range.start, clip.range.end, clip.title, game, game_id,
                          clip.created_at, origin, state, tags, clip.starred, clip.reviewed, clip.deleted_at, clip.size,
                          clip.recorded_on, cut_from));
  return st.run();
}

// EXISTS yields one row holding 0 or 1 whether or not the clip is there, so the step always has a
// column to read. A clip in the trash counts as existing.
LibraryResult<bool> clip_exists(Connection& conn, const ClipId& id) {
  LIB_TRY(st, conn.prepare("SELECT EXISTS (SELECT 1 FROM clips WHERE id = ?1)"));
  LIB_CHECK(sql::bind(st, 1, id));
  LIB_CHECK(st.step());  // one row: an aggregate
  LIB_TRY(v, sql::int_column(st, 0));
  return v != 0;
}

// Each field has a time stamp of its own, and the newest edit wins field by field. With title_at
// at 100, an edit stamped 90 matches no row and its title is dropped, while one stamped 100 or
// later is stored. The result holds just the fields that took effect, so callers can log those and
// no others; for a missing clip it is empty.
LibraryResult<pl::ClipEdit> apply_edit(Connection& conn, const ClipId& id, const pl::ClipEdit& edit, UnixMillis at) {
  pl::ClipEdit took;
  // Runs one stamped update; whether it changed the row.
  auto run = [&](std::string_view sql, const auto&... values) -> LibraryResult<bool> {
    // The id is always ?1 and the values start at ?2. changes() speaks of the latest write on the
    // connection, so it has to be read before another statement writes. SQLite counts a matched
    // row even if the new value equals the old one, so setting the same title again still counts
    // as taken.
    LIB_TRY(st, conn.prepare(sql));
    LIB_CHECK(sql::bind_all(st, id, values...));
    LIB_CHECK(st.run());
    return conn.changes() > 0;
  };
  if (edit.title) {
    LIB_TRY(ok, run("UPDATE clips SET title = ?2, title_at = ?3 WHERE id = ?1 AND title_at <= ?3", *edit.title, at));
    if (ok) took.title = edit.title;
  }
  if (edit.starred) {
    LIB_TRY(ok, run("UPDATE clips SET starred = ?2, starred_at = ?3 WHERE id = ?1 AND starred_at <= ?3",
                    *edit.starred, at));
    if (ok) took.starred = edit.starred;
  }
  if (edit.reviewed) {
    LIB_TRY(ok, run("UPDATE clips SET reviewed = ?2, reviewed_at = ?3 WHERE id = ?1 AND reviewed_at <= ?3",
                    *edit.reviewed, at));
    if (ok) took.reviewed = edit.reviewed;
  }
  if (edit.deleted) {
    // Deleting again keeps the first deletion time: with deleted_at at 100, a second deletion at
    // 200 leaves 100 and moves only deleted_changed_at to 200, so the wait for the purge does not
    // start over. Restoring clears deleted_at but keeps its stamp, so a deletion from 150 arriving
    // after a restore at 200 no longer applies.
    LIB_TRY(ok, *edit.deleted ? run("UPDATE clips SET deleted_at = COALESCE(deleted_at, ?2), deleted_changed_at = ?2 "
                                    "WHERE id = ?1 AND deleted_changed_at <= ?2",
                                    at)
                              : run("UPDATE clips SET deleted_at = NULL, deleted_changed_at = ?2 WHERE id = ?1 AND "
                                    "deleted_changed_at <= ?2",
                                    at));
    if (ok) took.deleted = edit.deleted;
  }
  return took;
}

// Reads the clip back rather than logging the caller's copy, so the change carries what is stored,
// such as the track list filled in by the insert. It belongs after the writes it should reflect
// and inside their transaction. Without a row nothing is appended and the empty result is passed
// on.
LibraryResult<std::optional<pl::Clip>> record_clip_upserted(Db& db, const ClipId& id, UnixMillis at) {
  LIB_TRY(clip, read_clip_record(db.conn, id));
  if (!clip) return clip;
  LIB_CHECK(changes::append(db, at, cat::CatalogChangeKind{cat::ClipUpserted{*clip}}));
  return clip;
}

namespace {

// With `leave_out`, a placement row that does not read is passed over (a listing), else it fails
// the read.
LibraryResult<void> placements_of(Connection& conn, std::vector<ClipRow>& rows, bool leave_out) {
  // Without rows there is nothing to fill, and the list of placeholders below would be empty.
  if (rows.empty()) return {};
  std::string marks;
  // One placeholder for each clip: three rows give "?, ?, ?". SQLite limits how many parameters a
  // statement may have, so this suits a page of clips and not a whole library at once.
  for (std::size_t i = 0; i < rows.size(); ++i) marks += i == 0 ? "?" : ", ?";
  LIB_TRY(st, conn.prepare(fmt::format("SELECT clip_id, location, state, bytes, checksum, updated_at FROM "
                                       "clip_placements WHERE clip_id IN ({}) ORDER BY clip_id, updated_at, location",
                                       marks)));
  for (std::size_t i = 0; i < rows.size(); ++i) LIB_CHECK(sql::bind(st, static_cast<int>(i) + 1, rows[i].clip.id));
  // The statement returns placements by clip id, while `rows` may be in another order, such as
  // newest first. Grouping by id first lets the loop at the end match them up, and each group
  // keeps the statement's order by update time and then location.
  std::unordered_map<ClipId, std::vector<pl::MediaPlacement>> groups;
  PassedOver passed("clip_placements");
  for (;;) {
    LIB_TRY(more, st.step());  // rows: each read or named
    if (!more) break;
    // The columns are read without returning at the first failure, because a listing must be able
    // to skip this row and go on with the next.
    auto clip = sql::uuid_column(st, 0);
    auto location_text = sql::text_column(st, 1);
    auto state_name = sql::text_column(st, 2);
    auto bytes = sql::int_column(st, 3);
    auto checksum = sql::text_column_opt(st, 4);
    auto updated = sql::int_column(st, 5);
    std::optional<LibraryError> why;
    if (!clip || !location_text || !state_name || !bytes || !checksum || !updated) {
      // The first column that failed, in the order of the SELECT, gives the reason. `!checksum`
      // here means the column did not read; a placement stored without a checksum reads as an
      // empty optional and is accepted.
      why = !clip ? clip.error() : !location_text ? location_text.error() : !state_name ? state_name.error()
          : !bytes ? bytes.error() : !checksum ? checksum.error() : updated.error();
    }
    std::optional<pl::PlacementLocation> location;
    std::optional<pl::PlacementState> state;
    // The texts are looked into only when the columns above have read, since they are dereferenced
    // here.
    if (!why) {
      location = pl::PlacementLocation::from_key(*location_text);
      state = parse_state(*state_name);
      if (!location) why = LibraryError::invalid(fmt::format("placement location `{}`", *location_text));
      else if (!state) why = LibraryError::invalid(fmt::format("placement state `{}`", *state_name));
    }
    if (why) {
      if (!leave_out) return std::unexpected(unreadable_row("clip_placements", st, 0, *why));
      // The clip is listed without it.
      passed.row(st, 0, *why);
      continue;
    }
    groups[ClipId{*clip}].push_back(pl::MediaPlacement{std::move(*location), *state, static_cast<std::uint64_t>(*bytes),
                                                       std::move(*checksum), UnixMillis{*updated}});
  }
  // Whatever placements a row held before are replaced, and a clip with no group ends up with
  // none. A group is moved out and erased once used, so `rows` is expected to hold each clip once;
  // a second entry for the same clip would get an empty list.
  for (auto& row : rows) {
    auto it = groups.find(row.clip.id);
    if (it == groups.end()) {
      row.clip.placements.clear();
    } else {
      row.clip.placements = std::move(it->second);
      groups.erase(it);
    }
  }
  return {};
}

}  // namespace

// The strict form, for reading single clips: a damaged placement is reported as an error instead
// of making the clip look as if it had fewer copies than it does.
LibraryResult<void> read_placements(Connection& conn, std::vector<ClipRow>& rows) {
  return placements_of(conn, rows, false);
}

// A clip has one row for each location, so a second write for the same pair replaces the state,
// size, checksum and time. The stored updated_at is not compared with the new one: the call that
// comes last wins, even with an older time.
LibraryResult<void> upsert_placement_row(Connection& conn, const ClipId& id, const pl::MediaPlacement& p) {
  LIB_TRY(st, conn.prepare("INSERT INTO clip_placements (clip_id, location, state, bytes, checksum, updated_at) "
                           "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT (clip_id, location) DO UPDATE SET state = "
                           "excluded.state, bytes = excluded.bytes, checksum = excluded.checksum, updated_at = "
                           "excluded.updated_at"));
  LIB_CHECK(sql::bind_all(st, id, p.location.to_key(), state_text(p.state), Bytes{p.bytes}, p.checksum, p.updated_at));
  return st.run();
}

// The result tells whether there was such a row, and callers use it to log a removal just when
// something was removed.
LibraryResult<bool> delete_placement_row(Connection& conn, const ClipId& id, const pl::PlacementLocation& location) {
  LIB_TRY(st, conn.prepare("DELETE FROM clip_placements WHERE clip_id = ?1 AND location = ?2"));
  LIB_CHECK(sql::bind_all(st, id, location.to_key()));
  LIB_CHECK(st.run());
  return conn.changes() > 0;
}

// An empty result means the text holds nothing to search for. The search then adds no text
// condition, so such a query lists clips as if no text had been given.
std::optional<std::string> match_expression(std::string_view text) { return pl::search_terms(text); }

// Insert, import and read.

Op<void> insert_clip(Library lib, pl::Clip clip, std::optional<ClipId> cut_from) {
  // The row, its placements and the change are committed together. An error on the way returns
  // before the commit, so the log never tells of a clip that was not stored. The change is
  // recorded after the placements, so that the logged clip includes them.
  return lib.call([clip = std::move(clip), cut_from](Db& db) -> LibraryResult<void> {
    LIB_TRY(tx, Transaction::begin(db.conn));
    LIB_CHECK(insert_clip_row(db.conn, clip, cut_from));
    for (const auto& p : clip.placements) LIB_CHECK(upsert_placement_row(db.conn, clip.id, p));
    LIB_CHECK(record_clip_upserted(db, clip.id, clip.created_at));
    return tx.commit();
  });
}

Op<std::optional<mutes::MuteRangesUpdate>> insert_clip_with_cut(Library lib, pl::Clip clip, std::vector<pl::MuteRange> open,
                                                                ovist_protocol::jobs::Job cut) {
  // The cut's job row is written in the same transaction as the clip, so neither is committed
  // without the other. No clip to cut from is passed on, so the track list comes from the
  // session's row. The mute rows are copied after the clip row they belong to.
  return lib.call([clip = std::move(clip), open = std::move(open),
                   cut = std::move(cut)](Db& db) -> LibraryResult<std::optional<mutes::MuteRangesUpdate>> {
    LIB_TRY(tx, Transaction::begin(db.conn));
    LIB_CHECK(insert_clip_row(db.conn, clip));
    for (const auto& p : clip.placements) LIB_CHECK(upsert_placement_row(db.conn, clip.id, p));
    LIB_CHECK(record_clip_upserted(db, clip.id, clip.created_at));
    LIB_TRY(muted, mutes::copy_session_mute_rows(db, clip.id, clip.range, open));
    LIB_CHECK(jobs::insert_job_row(db.conn, cut));
    LIB_CHECK(tx.commit());
    return muted;
  });
}

Op<void> import_clip(Library lib, pl::Clip clip) {
  return lib.call([clip = std::move(clip)](Db& db) -> LibraryResult<void> {
    LIB_TRY(tx, Transaction::begin(db.conn));
    LIB_TRY(self, device_id(db.conn));
    LIB_TRY(exists, clip_exists(db.conn, clip.id));
    // A clip already here is left as it is, so importing it again does not undo later edits or
    // placements.
    if (exists) return tx.commit();
    LIB_CHECK(insert_clip_row(db.conn, clip));
    for (const auto& p : clip.placements) {
      const auto* device = p.location.get<pl::DeviceLocation>();
      // A copy said to be on this device is not taken over, whatever volume it names; copies on
      // other devices or elsewhere are. Unlike insert_clip, the import appends nothing to the
      // change log.
      if (device && device->device_id == self) continue;
      LIB_CHECK(upsert_placement_row(db.conn, clip.id, p));
    }
    return tx.commit();
  });
}

Op<std::optional<ClipRow>> get_clip(Library lib, ClipId id) {
  return lib.call([id](Db& db) { return read_clip(db.conn, id); });
}

Op<bool> names_file(Library lib, std::filesystem::path file) {
  return lib.call([file = std::move(file)](Db& db) -> LibraryResult<bool> {
    // The one parameter is compared in three places: clip files, thumbnails and recorded segments.
    // The match is on exact text, so the path must be spelled as it was stored. Clips in the trash
    // still count as naming their files.
    LIB_TRY(st, db.conn.prepare("SELECT EXISTS (SELECT 1 FROM clips WHERE file = ?1 OR thumbnail = ?1) OR "
                                "EXISTS (SELECT 1 FROM segments WHERE path = ?1)"));
    LIB_CHECK(sql::bind(st, 1, file));
    LIB_CHECK(st.step());  // one row: an aggregate
    LIB_TRY(v, sql::int_column(st, 0));
    return v != 0;
  });
}

Op<std::optional<std::vector<ovist_protocol::AudioTrackId>>> clip_audio_tracks(Library lib, ClipId id) {
  using Result = std::optional<std::vector<ovist_protocol::AudioTrackId>>;
  return lib.call([id](Db& db) -> LibraryResult<Result> {
    LIB_TRY(st, db.conn.prepare("SELECT id, tracks FROM clips WHERE id = ?1"));
    LIB_CHECK(sql::bind(st, 1, id));
    LIB_TRY(found, st.step());  // one row: by its id
    // No clip gives an empty optional, while a clip without known tracks gives an empty list.
    // Callers have to keep these apart.
    if (!found) return Result();
    auto tracks = sql::from_json_text_opt<std::vector<pl::TrackInfo>>(st, 1);
    if (!tracks) {
      // Damaged tracks take nothing else of the clip with them: it plays and exports as its file is.
      OVIST_LOG_WARN(kTarget, "a clip's track list cannot be read; its audio is taken as it is",
                     {"clip_id", id.to_string()}, {"err", tracks.error().message()});
      return Result(std::vector<ovist_protocol::AudioTrackId>{});
    }
    return Result(pl::mute::audio_track_ids(tracks->value_or(std::vector<pl::TrackInfo>{})));
  });
}

Op<std::optional<pl::Clip>> latest_clip(Library lib) {
  return lib.call([](Db& db) -> LibraryResult<std::optional<pl::Clip>> {
    // json_extract raises an error on text that is not JSON, which would end the whole statement.
    // CASE makes sure json_valid is tested first, and without an ELSE a damaged state yields NULL,
    // which leaves the row out. There is no LIMIT in the SQL because the first row may turn out
    // unreadable; the limit of 1 below counts readable rows.
    LIB_TRY(st, db.conn.prepare(fmt::format("SELECT {} FROM clips WHERE deleted_at IS NULL AND file IS NOT NULL AND "
                                            "CASE WHEN json_valid(state) THEN json_extract(state, '$.type') = 'ready' "
                                            "END ORDER BY created_at DESC, id DESC",
                                            kClipColumns)));
    // The newest clip that reads: one that does not is passed over.
    LIB_TRY(rows, readable_rows<ClipRow>(st, "clips", 0, 1, clip_from_row));
    if (rows.empty()) return std::optional<pl::Clip>();
    LIB_CHECK(read_placements(db.conn, rows));
    return std::optional<pl::Clip>(std::move(rows.front().clip));
  });
}

// Search.

namespace {

// A statement assembled from optional conditions; every value a bound parameter.
class QueryBuilder {
 public:
  // The placeholder of a new parameter.
  template <class T>
  std::string param(T value) {
    // A parameter's number is its place in `binders_`, so the third call returns "?3" wherever
    // that text ends up in the statement. Being numbered, a placeholder may also appear more than
    // once. The value is held by the binder until bind runs.
    binders_.push_back([value = std::move(value)](sql::Statement& st, int i) { return sql::bind(st, i, value); });
    return fmt::format("?{}", binders_.size());
  }
  // The conditions are joined with AND, so one that contains an OR needs its own parentheses.
  void where(std::string condition) { conditions_.push_back(std::move(condition)); }
  std::string where_clause() const {
    if (conditions_.empty()) return {};
    std::string out = "WHERE ";
    for (std::size_t i = 0; i < conditions_.size(); ++i) {
      if (i) out += " AND ";
      out += conditions_[i];
    }
    return out;
  }
  // To be called after the last param, on the statement built from these conditions: it binds each
  // value under the number param gave out.
  LibraryResult<void> bind(sql::Statement& st) const {
    for (std::size_t i = 0; i < binders_.size(); ++i) LIB_CHECK(binders_[i](st, static_cast<int>(i) + 1));
    return {};
  }

 private:
  std::vector<std::function<LibraryResult<void>(sql::Statement&, int)>> binders_;
  std::vector<std::string> conditions_;
};

// Whether the text matches so many clips that walking the newest-first index finds a page
// sooner than reading every match by rowid: about sqrt(page × clips) matches or more.
LibraryResult<bool> matches_widely(Connection& conn, const std::string& expr, std::int64_t page) {
  // The highest rowid stands in for the number of clips, as it is found without counting the
  // table. After deletions it can be too high, which only shifts the choice of plan and not the
  // result. An empty table gives 0.
  LIB_TRY(total, conn.prepare("SELECT COALESCE(MAX(rowid), 0) FROM clips"));
  LIB_CHECK(total.step());  // one row: an aggregate
  LIB_TRY(rows, sql::int_column(total, 0));
  // For a page of 51 and 10000 clips this is sqrt(510000), cut to 714: a text with 714 matches or
  // more counts as common.
  const auto threshold = static_cast<std::int64_t>(std::sqrt(static_cast<double>(page) * static_cast<double>(rows)));
  // In a small library the threshold does not exceed the page, so counting is not worth it: with
  // 40 clips and a page of 51 it is 45, and the answer is no.
  if (threshold <= page) return false;
  // The LIMIT sits inside the subquery, so counting stops at the threshold however many clips
  // match.
  LIB_TRY(count, conn.prepare(
                     "SELECT COUNT(*) FROM (SELECT 1 FROM clips_fts WHERE clips_fts MATCH ?1 LIMIT ?2)"));
  LIB_CHECK(sql::bind_all(count, expr, threshold));
  LIB_CHECK(count.step());  // one row: an aggregate
  LIB_TRY(n, sql::int_column(count, 0));
  return n >= threshold;
}

}  // namespace

Op<ClipPage> search(Library lib, pl::LibraryQuery query) {
  std::optional<ListCursor> cursor;
  if (query.cursor) {
    auto parsed = parse_cursor(*query.cursor);
    // A malformed cursor is answered at once, before anything is handed to the library.
    if (!parsed) return detail::ReadyError{std::move(parsed.error())};
    // Compared in the canonical lower-case form, as the stored ids are.
    parsed->id = ovist_protocol::Uuid::parse(parsed->id)->to_string();
    cursor = std::move(*parsed);
  }
  const std::uint32_t size = pl::page_size(query.limit);
  return lib.call([query = std::move(query), cursor, size](Db& db) -> LibraryResult<ClipPage> {
    QueryBuilder q;
    if (!query.include_deleted) q.where("deleted_at IS NULL");
    if (query.text) {
      // The full-text rows carry the clip row's rowid.
      if (auto expr = match_expression(*query.text)) {
        // One more than the page size, because that is how many rows the search tries to read.
        LIB_TRY(common, matches_widely(db.conn, *expr, size + 1));
        // A common text is tested row by row along the newest-first index (the page fills
        // early); a rare one picks its few rows by rowid and sorts them.
        q.where(fmt::format("{}rowid IN (SELECT rowid FROM clips_fts WHERE clips_fts MATCH {})", common ? "+" : "",
                            q.param(*expr)));
      }
    }
    if (query.session_id) q.where(fmt::format("session_id = {}", q.param(*query.session_id)));
    if (query.game) q.where(fmt::format("game_id = {}", q.param(query.game->value)));
    if (query.starred) q.where(fmt::format("starred = {}", q.param(*query.starred)));
    if (query.reviewed) q.where(fmt::format("reviewed = {}", q.param(*query.reviewed)));
    if (query.recorded_on) q.where(fmt::format("recorded_on = {}", q.param(*query.recorded_on)));
    if (query.stored_at) {
      // The key is one parameter used twice in the first form. A device given without a volume
      // matches the bare key and also any key that continues with a colon, so copies on each of
      // its volumes are found. With a volume, or for a location that is no device, the key must be
      // equal.
      const auto key = q.param(query.stored_at->to_key());
      const auto* device = query.stored_at->get<pl::DeviceLocation>();
      const std::string test = device && !device->volume_id
                                   ? fmt::format("(p.location = {0} OR p.location LIKE {0} || ':%')", key)
                                   : fmt::format("p.location = {}", key);
      // Only a finished copy counts: one still being copied, being removed or failed does not make
      // the clip stored there.
      q.where(fmt::format(
          "EXISTS (SELECT 1 FROM clip_placements p WHERE p.clip_id = clips.id AND {} AND p.state = 'present')", test));
    }
    // The start is included and the end is not: from 100 to 200 takes a clip created at 100 and
    // leaves out one created at 200, so ranges that follow each other share no clip.
    if (query.from) q.where(fmt::format("created_at >= {}", q.param(*query.from)));
    if (query.to) q.where(fmt::format("created_at < {}", q.param(*query.to)));
    if (cursor) {
      const auto at = q.param(cursor->at);
      // The pair is compared in the same order as the ORDER BY below, and both have to change
      // together. After a cursor at time 500 and id b, the next page holds clips from 500 with a
      // smaller id, then older ones. Clips added since with a newer time do not shift the pages.
      q.where(fmt::format("(created_at, id) < ({}, {})", at, q.param(cursor->id)));
    }
    // Stepped until one row past the page reads: a row that does not read is passed over, and
    // the page still knows whether another follows.
    LIB_TRY(st, db.conn.prepare(fmt::format("SELECT {} FROM clips {} ORDER BY created_at DESC, id DESC", kClipColumns,
                                            q.where_clause())));
    LIB_CHECK(q.bind(st));
    LIB_TRY(rows, readable_rows<ClipRow>(st, "clips", 0, std::size_t{size} + 1, clip_from_row));
    ClipPage page;
    // With a size of 50 up to 51 rows are read. The 51st only proves that more follow: it is
    // dropped, and the cursor names the 50th, so the next page begins with the dropped one.
    // Exactly 50 rows give no cursor. The cursor is formed here, before the clips are moved out of
    // `rows`.
    if (rows.size() > size) {
      rows.resize(size);
      page.next_cursor = format_cursor(rows.back().clip.created_at.value, rows.back().clip.id.to_string());
    }
    // The lenient form: one damaged placement row must not cost the user the whole page.
    LIB_CHECK(placements_of(db.conn, rows, true));
    page.clips.reserve(rows.size());
    for (auto& r : rows) page.clips.push_back(std::move(r.clip));
    return page;
  });
}

// Edits, trash and purge.

Op<std::optional<pl::Clip>> update_clip(Library lib, ClipId id, pl::ClipEdit edit, UnixMillis at) {
  return lib.call([id, edit = std::move(edit), at](Db& db) -> LibraryResult<std::optional<pl::Clip>> {
    LIB_TRY(tx, Transaction::begin(db.conn));
    LIB_TRY(took, apply_edit(db.conn, id, edit, at));
    // Only the fields that won are logged, so an outdated edit does not travel on as if it had
    // applied. The clip is returned either way, and shows the stored values where the edit lost.
    if (!took.empty()) LIB_CHECK(changes::append(db, at, cat::CatalogChangeKind{cat::ClipEdited{id, took}}));
    LIB_TRY(clip, read_clip_record(db.conn, id));
    LIB_CHECK(tx.commit());
    return clip;
  });
}

namespace {

// Whether a clip is in the trash.
constexpr std::string_view kTrashedSql = "SELECT deleted_at IS NOT NULL FROM clips WHERE id = ?1";

// Moves a clip into the trash (`into`) or out of it, recording the edit: whether it moved. It
// does not when there is no such clip, it is already where it would go, or a later edit has won.
// `trashed` is kTrashedSql, prepared once for a batch.
LibraryResult<bool> move_trash(Db& db, sql::Statement& trashed, const ClipId& id, bool into, UnixMillis at) {
  // SQLite refuses new bindings on a statement that has been stepped and not reset, and this one
  // is used again for each id of the batch.
  trashed.reset();
  LIB_CHECK(sql::bind(trashed, 1, id));
  LIB_TRY(row, trashed.step());  // one row: by its key
  if (!row) return false;
  LIB_TRY(in_trash, sql::int_column(trashed, 0));
  // A clip already on the right side is left alone, its stamp included. This also covers an id
  // listed twice in a batch: the second time it has already moved and is not reported again.
  if ((in_trash != 0) == into) return false;
  pl::ClipEdit edit;
  edit.deleted = into;
  LIB_TRY(took, apply_edit(db.conn, id, edit, at));
  // The clip was on the other side, but a change with a later stamp is stored, so the edit did not
  // apply and must not be logged.
  if (!took.deleted) return false;
  LIB_CHECK(changes::append(db, at, cat::CatalogChangeKind{cat::ClipEdited{id, took}}));
  return true;
}

}  // namespace

Op<std::vector<ClipId>> delete_clip(Library lib, std::vector<ClipId> ids, UnixMillis at) {
  // The result lists just the ids that moved; unknown ones and those already in the trash are
  // skipped without an error. A failure on one id leaves the whole batch uncommitted.
  return lib.call([ids = std::move(ids), at](Db& db) -> LibraryResult<std::vector<ClipId>> {
    LIB_TRY(tx, Transaction::begin(db.conn));
    std::vector<ClipId> out;
    LIB_TRY(trashed, db.conn.prepare(kTrashedSql));
    for (const auto& id : ids) {
      LIB_TRY(moved, move_trash(db, trashed, id, true, at));
      if (moved) out.push_back(id);
    }
    LIB_CHECK(tx.commit());
    return out;
  });
}

Op<std::vector<pl::Clip>> restore_clip(Library lib, std::vector<ClipId> ids, UnixMillis at) {
  return lib.call([ids = std::move(ids), at](Db& db) -> LibraryResult<std::vector<pl::Clip>> {
    LIB_TRY(tx, Transaction::begin(db.conn));
    std::vector<pl::Clip> out;
    LIB_TRY(trashed, db.conn.prepare(kTrashedSql));
    for (const auto& id : ids) {
      LIB_TRY(moved, move_trash(db, trashed, id, false, at));
      if (!moved) continue;
      // Read after the move and within the transaction, so the clip returned is already out of the
      // trash.
      LIB_TRY(clip, read_clip_record(db.conn, id));
      if (clip) out.push_back(std::move(*clip));
    }
    LIB_CHECK(tx.commit());
    return out;
  });
}

Op<std::vector<ClipRow>> purge_deleted_clips(Library lib, UnixMillis cut_off) {
  return lib.call([cut_off](Db& db) -> LibraryResult<std::vector<ClipRow>> {
    LIB_TRY(tx, Transaction::begin(db.conn, Commit::synced));
    // The rows are read in full before they are deleted, because their file and thumbnail paths
    // are gone from the library afterwards and the caller gets them from the result. Placements
    // are not loaded, so those lists are empty. The comparison is strict: with a cut-off of 1000,
    // a clip deleted at 999 goes and one deleted at 1000 stays.
    LIB_TRY(read, db.conn.prepare(fmt::format(
                      "SELECT {} FROM clips WHERE deleted_at IS NOT NULL AND deleted_at < ?1", kClipColumns)));
    LIB_CHECK(sql::bind(read, 1, cut_off));
    // A row that does not read is passed over and stays, with its files: only what is read goes.
    LIB_TRY(rows, readable_rows<ClipRow>(read, "clips", 0, std::numeric_limits<std::size_t>::max(), clip_from_row));
    LIB_TRY(del, db.conn.prepare("DELETE FROM clips WHERE id = ?1"));
    for (const auto& r : rows) {
      del.reset();
      LIB_CHECK(sql::bind(del, 1, r.clip.id));
      LIB_CHECK(del.run());
    }
    const auto now = ovist_protocol::now_ms();
    for (const auto& r : rows)
      LIB_CHECK(changes::append(db, now, cat::CatalogChangeKind{cat::ClipPurged{r.clip.id}}));
    LIB_CHECK(tx.commit());
    return rows;
  });
}

// Media state, files and placements.

Op<void> update_clip_media(Library lib, pl::Clip clip) {
  // The JSON is made before the call, so a value that cannot be written as JSON is reported
  // without touching the library. Of the clip passed in, just the range, state, tags and size are
  // stored; title, star and trash are ignored, so an older copy held by the caller does not undo
  // edits made meanwhile.
  auto state = sql::to_json_text(clip.state);
  if (!state) return detail::ReadyError{std::move(state.error())};
  auto tags = sql::to_json_text(clip.tags);
  if (!tags) return detail::ReadyError{std::move(tags.error())};
  return lib.call([id = clip.id, range = clip.range, size = clip.size, state = std::move(*state),
                               tags = std::move(*tags)](Db& db) -> LibraryResult<void> {
    LIB_TRY(tx, Transaction::begin(db.conn));
    LIB_TRY(st, db.conn.prepare(
                    "UPDATE clips SET range_start = ?2, range_end = ?3, state = ?4, tags = ?5, size = ?6 WHERE id = ?1"));
    LIB_CHECK(sql::bind_all(st, id, range.start, range.end, state, tags, size));
    LIB_CHECK(st.run());
    // For a clip that is gone the update matched nothing; this then appends nothing, and the call
    // still succeeds.
    LIB_CHECK(record_clip_upserted(db, id, ovist_protocol::now_ms()));
    return tx.commit();
  });
}

Op<void> set_clip_file(Library lib, ClipId id, std::filesystem::path file) {
  return update_paths(std::move(lib), "UPDATE clips SET file = ?2 WHERE id = ?1", id, std::move(file), std::nullopt,
                      2);
}

Op<void> set_clip_thumbnail(Library lib, ClipId id, std::filesystem::path thumbnail) {
  return update_paths(std::move(lib), "UPDATE clips SET thumbnail = ?2 WHERE id = ?1", id, std::move(thumbnail),
                      std::nullopt, 2);
}

Op<std::optional<pl::Clip>> set_placement(Library lib, ClipId id, pl::MediaPlacement placement) {
  return lib.call([id, placement = std::move(placement)](Db& db) -> LibraryResult<std::optional<pl::Clip>> {
    LIB_TRY(tx, Transaction::begin(db.conn));
    LIB_CHECK(upsert_placement_row(db.conn, id, placement));
    // The change carries the placement alone and is stamped with the placement's own time, not
    // with the time of this call.
    LIB_CHECK(changes::append(db, placement.updated_at,
                              cat::CatalogChangeKind{cat::PlacementChanged{clip_entity(id), placement}}));
    LIB_TRY(clip, read_clip_record(db.conn, id));
    LIB_CHECK(tx.commit());
    return clip;
  });
}

Op<std::optional<pl::Clip>> switch_to_copy(Library lib, ClipId id, std::filesystem::path file,
                                           std::optional<std::filesystem::path> thumbnail, pl::MediaPlacement placement) {
  return lib.call([id, file = std::move(file), thumbnail = std::move(thumbnail),
                   placement = std::move(placement)](Db& db) -> LibraryResult<std::optional<pl::Clip>> {
    LIB_TRY(tx, Transaction::begin(db.conn, Commit::synced));
    LIB_TRY(exists, clip_exists(db.conn, id));
    // Returning here without a commit is fine, as nothing has been written yet.
    if (!exists) return std::optional<pl::Clip>();
    // Without a new thumbnail COALESCE keeps the stored one. The new file path is committed
    // together with the placement, so the clip never points at a copy the library has no placement
    // for.
    LIB_TRY(st, db.conn.prepare("UPDATE clips SET file = ?2, thumbnail = COALESCE(?3, thumbnail) WHERE id = ?1"));
    LIB_CHECK(sql::bind_all(st, id, file, thumbnail));
    LIB_CHECK(st.run());
    LIB_CHECK(upsert_placement_row(db.conn, id, placement));
    LIB_CHECK(changes::append(db, placement.updated_at,
                              cat::CatalogChangeKind{cat::PlacementChanged{clip_entity(id), placement}}));
    LIB_TRY(clip, read_clip_record(db.conn, id));
    LIB_CHECK(tx.commit());
    return clip;
  });
}

Op<std::optional<pl::Clip>> record_cloud_upload(Library lib, ClipId id, pl::MediaPlacement placement) {
  return lib.call([id, placement = std::move(placement)](Db& db) -> LibraryResult<std::optional<pl::Clip>> {
    LIB_TRY(tx, Transaction::begin(db.conn));
    LIB_TRY(exists, clip_exists(db.conn, id));
    if (exists) {
      LIB_CHECK(upsert_placement_row(db.conn, id, placement));
      LIB_CHECK(changes::append(db, placement.updated_at,
                                cat::CatalogChangeKind{cat::PlacementChanged{clip_entity(id), placement}}));
    }
    // The upload's row goes whether or not the clip is still there. If the clip was purged during
    // the upload, no placement is written, the row is still cleared and the result is empty.
    LIB_TRY(st, db.conn.prepare("DELETE FROM upload_clips WHERE clip_id = ?1"));
    LIB_CHECK(sql::bind(st, 1, id));
    LIB_CHECK(st.run());
    LIB_TRY(clip, read_clip_record(db.conn, id));
    LIB_CHECK(tx.commit());
    return clip;
  });
}

Op<std::optional<pl::Clip>> finish_clip(Library lib, pl::Clip clip, std::filesystem::path file,
                                        pl::MediaPlacement placement) {
  auto state = sql::to_json_text(clip.state);
  if (!state) return detail::ReadyError{std::move(state.error())};
  auto tags = sql::to_json_text(clip.tags);
  if (!tags) return detail::ReadyError{std::move(tags.error())};
  return lib.call([id = clip.id, range = clip.range, size = clip.size, state = std::move(*state),
                   tags = std::move(*tags), file = std::optional<std::filesystem::path>(std::move(file)),
                   placement = std::move(placement)](Db& db) -> LibraryResult<std::optional<pl::Clip>> {
    LIB_TRY(tx, Transaction::begin(db.conn, Commit::synced));
    LIB_TRY(exists, clip_exists(db.conn, id));
    if (!exists) return std::optional<pl::Clip>();
    LIB_TRY(st, db.conn.prepare("UPDATE clips SET range_start = ?2, range_end = ?3, state = ?4, tags = ?5, size = ?6, "
                                "file = ?7 WHERE id = ?1"));
    LIB_CHECK(sql::bind_all(st, id, range.start, range.end, state, tags, size, file));
    LIB_CHECK(st.run());
    // The clip is logged before its placement is written, so this change does not list the new
    // copy yet; the PlacementChanged that follows adds it. The clip read back at the end has both.
    LIB_CHECK(record_clip_upserted(db, id, ovist_protocol::now_ms()));
    LIB_CHECK(upsert_placement_row(db.conn, id, placement));
    LIB_CHECK(changes::append(db, placement.updated_at,
                              cat::CatalogChangeKind{cat::PlacementChanged{clip_entity(id), placement}}));
    LIB_TRY(stored, read_clip_record(db.conn, id));
    LIB_CHECK(tx.commit());
    return stored;
  });
}

Op<std::optional<pl::Clip>> record_placement(Library lib, ClipId id, pl::MediaPlacement placement) {
  return lib.call([id, placement = std::move(placement)](Db& db) -> LibraryResult<std::optional<pl::Clip>> {
    // There is no transaction around the two steps and nothing goes to the change log. If the read
    // that follows fails, the placement may already be stored.
    LIB_CHECK(upsert_placement_row(db.conn, id, placement));
    return read_clip_record(db.conn, id);
  });
}

Op<std::optional<pl::Clip>> remove_placement(Library lib, ClipId id, pl::PlacementLocation location) {
  return lib.call([id, location = std::move(location)](Db& db) -> LibraryResult<std::optional<pl::Clip>> {
    LIB_TRY(tx, Transaction::begin(db.conn));
    LIB_TRY(gone, delete_placement_row(db.conn, id, location));
    // Removing a copy that was not recorded is no error: nothing is logged and the clip is
    // returned as it is.
    if (gone)
      LIB_CHECK(changes::append(db, ovist_protocol::now_ms(),
                                cat::CatalogChangeKind{cat::PlacementRemoved{clip_entity(id), location}}));
    LIB_TRY(clip, read_clip_record(db.conn, id));
    LIB_CHECK(tx.commit());
    return clip;
  });
}

Op<LocalCopyRemoved> remove_local_copy(Library lib, ClipId id, pl::PlacementLocation location) {
  return lib.call([id, location = std::move(location)](Db& db) -> LibraryResult<LocalCopyRemoved> {
    LIB_TRY(tx, Transaction::begin(db.conn, Commit::synced));
    LIB_TRY(row, read_clip(db.conn, id));
    LocalCopyRemoved out;
    if (!row) {
      out.outcome = LocalCopyRemoval::no_clip;
      return out;
    }
    const auto& placements = row->clip.placements;
    // The three refusals come before the first write, so they return without a commit. Any state
    // of the copy will do here; it need not be present.
    if (!pl::find_placement(placements, location)) {
      out.outcome = LocalCopyRemoval::no_copy;
      return out;
    }
    // Another copy counts only when it is present. With one on this PC and one still copying
    // elsewhere the answer is last_copy; once that one is present, the removal goes ahead.
    const bool another = std::any_of(placements.begin(), placements.end(), [&](const pl::MediaPlacement& p) {
      return !(p.location == location) && p.state == pl::PlacementState::present;
    });
    if (!another) {
      out.outcome = LocalCopyRemoval::last_copy;
      return out;
    }
    LIB_CHECK(delete_placement_row(db.conn, id, location));
    // With the file cleared, names_file no longer finds the path through this clip and latest_clip
    // passes the clip over. The thumbnail stays.
    LIB_TRY(clear, db.conn.prepare("UPDATE clips SET file = NULL WHERE id = ?1"));
    LIB_CHECK(sql::bind(clear, 1, id));
    LIB_CHECK(clear.run());
    LIB_CHECK(changes::append(db, ovist_protocol::now_ms(),
                              cat::CatalogChangeKind{cat::PlacementRemoved{clip_entity(id), location}}));
    LIB_TRY(after, read_clip_record(db.conn, id));
    LIB_CHECK(tx.commit());
    out.clip = std::move(after);
    // The path comes from the row read at the start, since the stored one is now NULL. It is
    // handed out after the commit, so a caller that receives it knows the library no longer refers
    // to it as this clip's file.
    out.file = std::move(row->file);
    return out;
  });
}

Op<std::vector<pl::MediaRange>> pending_ranges(Library lib, SessionId session) {
  return lib.call([session](Db& db) -> LibraryResult<std::vector<pl::MediaRange>> {
    // A state that does not read may be a pending clip's: its range is kept as one.
    // A range that does not read fails the read, naming the clip: footage a pending clip may
    // need is never given up on a guess.
    LIB_TRY(st, db.conn.prepare("SELECT range_start, range_end, id FROM clips WHERE session_id = ?1 AND CASE WHEN "
                                "json_valid(state) THEN json_extract(state, '$.type') = 'pending' ELSE 1 END"));
    // Clips in the trash are not left out, so their pending ranges are returned too. The ranges
    // come in no set order and may overlap.
    LIB_CHECK(sql::bind(st, 1, session));
    std::vector<pl::MediaRange> out;
    for (;;) {
      LIB_TRY(more, st.step());  // rows: each read or named
      if (!more) return out;
      auto start = sql::int_column(st, 0);
      auto end = sql::int_column(st, 1);
      if (!start || !end) return std::unexpected(unreadable_row("clips", st, 2, !start ? start.error() : end.error()));
      out.push_back(pl::MediaRange{MediaTime{*start}, MediaTime{*end}});
    }
  });
}

}  // namespace ovist_recorder::library::clips
