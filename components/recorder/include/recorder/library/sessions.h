// Sessions and their segments in the library: the row readers every session query shares, and
// the operations that record, end, list, trash, delete and move sessions, keep their segments
// and game events, and sum what the library stores. Each operation is one body on the database
// worker; writes of several statements, and writes that record a change, are one transaction.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "protocol/games/game_event.h"
#include "protocol/games/game_ref.h"
#include "protocol/games/match_summary.h"
#include "protocol/id.h"
#include "protocol/library/library_stats.h"
#include "protocol/library/segment.h"
#include "protocol/library/session.h"
#include "protocol/library/track.h"
#include "protocol/quantities.h"
#include "recorder/library/cursor.h"
#include "recorder/library/library.h"
#include "recorder/library/sql.h"
#include "runtime/task.h"

namespace ovist_recorder::library::sessions {

namespace pl = ovist_protocol::library;
using ovist_protocol::Bytes;
using ovist_protocol::DeviceId;
using ovist_protocol::MediaTime;
using ovist_protocol::SegmentSeq;
using ovist_protocol::SessionId;
using ovist_protocol::UnixMillis;
using ovist_protocol::VolumeId;
template <class T>
using Op = ovist_runtime::Task<LibraryResult<T>>;

// The 14 columns every statement reading whole sessions selects, `sessions` aliased `s`.
inline constexpr std::string_view kSessionColumns =
    "s.id, s.device_id, s.kind, s.game, s.started_at, s.ended_at, s.sealed_until, s.tracks, s.targets, "
    "s.matches, (SELECT COALESCE(SUM(g.size), 0) FROM segments g WHERE g.session_id = s.id AND g.dropped_at IS "
    "NULL), s.volume_id, (SELECT q.end_sent FROM upload_sessions q WHERE q.session_id = s.id), (SELECT "
    "COALESCE(SUM(u.size), 0) FROM upload_segments u WHERE u.session_id = s.id AND u.acked_at IS NOT NULL)";
// The five columns every statement reading segments selects.
inline constexpr std::string_view kSegmentColumns = "seq, start, duration, size, path";

// A segment with its file.
struct SegmentRow {
  pl::SegmentInfo segment;
  std::filesystem::path path;
  bool operator==(const SegmentRow&) const = default;
};

struct LiveWindow {
  MediaTime sealed_until;
  bool ended = false;
  std::optional<MediaTime> first_start;  // the earliest kept segment; none when all are dropped
  bool operator==(const LiveWindow&) const = default;
};

// An ended session as retention sees it.
struct EndedSessionRow {
  SessionId id;
  UnixMillis ended_at;
  std::filesystem::path dir;
  Bytes size;  // kept segments
  std::optional<VolumeId> volume_id;
  std::optional<UnixMillis> deleted_at;
  bool operator==(const EndedSessionRow&) const = default;
};

struct SessionPage {
  std::vector<pl::Session> sessions;
  std::optional<std::string> next_cursor;
};

struct NewSession {
  SessionId id;
  DeviceId device_id;
  pl::SessionKind kind = pl::SessionKind::buffer;
  std::optional<ovist_protocol::games::GameRef> game;
  UnixMillis started_at;
  std::vector<pl::TrackInfo> tracks;
  std::vector<pl::StorageTarget> targets;
  std::filesystem::path dir;
};

// Row readers and statement routines: inside a body, on its connection (and transaction).
// Column 2 as a kind: "unknown session kind `{}`" as a conversion failure otherwise.
LibraryResult<pl::SessionKind> parse_kind(const sql::Statement& row);
LibraryResult<pl::Session> session_from_row(const sql::Statement& row);
LibraryResult<std::optional<pl::Session>> read_session(Connection& conn, const SessionId& id);
LibraryResult<SegmentRow> segment_from_row(const sql::Statement& row, const SessionId& session);
// Re-reads the session and records `sessionUpserted` with it; nothing when it has no row.
LibraryResult<void> record_session_upserted(Db& db, const SessionId& id);

// Session records.
// The row stands in for the folder's note (note_own_folder), which goes in the same commit.
Op<void> insert_session(Library lib, NewSession session);
// 1 when this call ended the session, else 0.
Op<std::int64_t> end_session(Library lib, SessionId id, UnixMillis ended_at);
Op<void> set_session_kind(Library lib, SessionId id, pl::SessionKind kind);
Op<void> set_matches(Library lib, SessionId id, std::vector<ovist_protocol::games::MatchSummary> matches);
// Trashed sessions included.
Op<std::optional<pl::Session>> get_session(Library lib, SessionId id);
// The session as the library lists it: none when it is unknown or in the trash. What publishes a
// session reads it with this, so a trash that landed meanwhile holds.
Op<std::optional<pl::Session>> get_listed_session(Library lib, SessionId id);
// Newest first by (started_at, id), trashed sessions left out. The caller clamps `limit`.
Op<SessionPage> list_sessions(Library lib, std::optional<ListCursor> cursor, std::uint32_t limit);
Op<pl::LibraryStats> library_stats(Library lib);

// Segments, the live window and totals.
Op<void> insert_segment(Library lib, pl::SegmentInfo segment, std::filesystem::path path,
                        Commit commit = Commit::synced);
Op<void> drop_segment(Library lib, SessionId session, std::vector<SegmentSeq> seqs, UnixMillis at,
                      Commit commit = Commit::synced);
Op<std::optional<SegmentRow>> get_segment(Library lib, SessionId session, SegmentSeq seq);
// Every segment of the session; one row that does not read fails it, named in the error.
Op<std::vector<SegmentRow>> list_segments(Library lib, SessionId session);
// The same for a listing: a row that does not read is left out and named in the log.
Op<std::vector<SegmentRow>> list_readable_segments(Library lib, SessionId session);
Op<std::optional<LiveWindow>> live_window(Library lib, SessionId session);
// Sessions this recorder recorded: a session an older start-up took in from a folder it did not
// know is left out, so that no removal of its own (retention, a cap, making room, the account's
// removals) ever picks it.
Op<std::vector<EndedSessionRow>> ended_sessions(Library lib);
Op<Bytes> storage_total(Library lib);
Op<std::optional<std::filesystem::path>> session_dir(Library lib, SessionId session);

// Trash, delete, moves, volume and game events.
// Why a session may not go to the trash: it is still recording, or `pending` of its clips wait
// for their cut.
struct TrashRefusal {
  SessionId id;
  bool live = false;
  std::size_t pending = 0;
};
// The first of `ids`, in their order, that may not go to the trash; none when all may (an
// unknown id may). One call for the whole list, each distinct id read once.
Op<std::optional<TrashRefusal>> trash_refusal(Library lib, std::vector<SessionId> ids);
// The ids this call moved to the trash (ended sessions only), each once, in the order given.
Op<std::vector<SessionId>> trash_session(Library lib, std::vector<SessionId> ids, UnixMillis deleted_at);
Op<std::vector<pl::Session>> restore_session(Library lib, std::vector<SessionId> ids);
// Whether a deleted session's folder becomes a note of this recorder's own folders.
enum class FolderNote { noted, none };
// With a synced commit, which notes the session's folder as this recorder's own
// (note_own_folder), under `marked_under`: the caller removes the folder next, and a start
// finishes what a power cut left of it. A folder that is not this recorder's to remove (a found
// session's, a link) is not noted: `FolderNote::none`.
Op<void> delete_session(Library lib, SessionId id, FolderNote note = FolderNote::noted,
                        std::optional<ovist_protocol::Uuid> marked_under = std::nullopt);
// A session an older start-up took in from a folder it did not know: never removed with its
// folder, it leaves the library when the user purges it or its folder is gone.
struct FoundSessionRow {
  SessionId id;
  std::filesystem::path dir;
  std::optional<UnixMillis> deleted_at;
  // The stamp of the volume marking its folder was seen under (`volumes::read_stamp`); none
  // until then, or when what is stored does not read.
  std::optional<ovist_protocol::Uuid> found_under;
};
// Every found session, rows that do not read passed over.
Op<std::vector<FoundSessionRow>> found_sessions(Library lib);
// Keeps `stamp` as the marking the found session's folder lies under, unless it has one.
Op<void> keep_found_marking(Library lib, SessionId id, ovist_protocol::Uuid stamp);
// Rewrites the session's folder, volume and the segment paths inside the old folder, with a
// synced commit; the old folder, or none for an unknown session.
Op<std::optional<std::filesystem::path>> move_session_dir(Library lib, SessionId id, std::filesystem::path dir,
                                                          VolumeId volume);
Op<void> set_session_volume(Library lib, SessionId id, VolumeId volume);
Op<void> insert_game_event(Library lib, ovist_protocol::games::GameEvent event);
Op<std::vector<ovist_protocol::games::GameEvent>> list_game_events(Library lib, SessionId session);

// The session folders this recorder made that its sessions table may not name. A folder in a
// library folder or on a volume another recorder shares is no proof of whose it is, so the
// start-up takes in or removes a folder without a row only when it is noted here.
struct OwnFolder {
  SessionId id;
  std::filesystem::path dir;
  // When the note was made; none for a note older than the time kept with it.
  std::optional<UnixMillis> noted_at;
  // The stamp of the volume marking the folder was noted under (`volumes::read_stamp`); none for
  // a folder outside a stamped marking, an older note, or one whose stamp does not read.
  std::optional<ovist_protocol::Uuid> marked_under;
  bool operator==(const OwnFolder&) const = default;
};
// Notes `dir` as the folder of `id`, under the marking `marked_under`, with a synced commit: a
// capture's start calls it before it makes the folder.
Op<void> note_own_folder(Library lib, SessionId id, std::filesystem::path dir,
                         std::optional<ovist_protocol::Uuid> marked_under = std::nullopt);
// Keeps `stamp` as the marking the noted folder of `id` lies under, unless the note has one.
Op<void> keep_note_marking(Library lib, SessionId id, ovist_protocol::Uuid stamp);
// The noted folders; a note that does not read is left out and named in the log.
Op<std::vector<OwnFolder>> own_folders(Library lib);
LibraryResult<std::vector<OwnFolder>> read_own_folders(Connection& conn);
// Drops the notes of `ids`, once their folders are gone or their rows stand.
Op<void> forget_own_folders(Library lib, std::vector<SessionId> ids);

}  // namespace ovist_recorder::library::sessions
