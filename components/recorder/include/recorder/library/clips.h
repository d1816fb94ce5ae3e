// Clips and their placements in the library: the row readers every clip query shares, the
// last-writer-wins edits, the search, and the operations that create, edit, trash, purge and
// place clips. Each operation is one body on the database worker; writes of several statements,
// and writes that record a change, are one transaction.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/id.h"
#include "protocol/jobs/job.h"
#include "protocol/library/clip.h"
#include "protocol/library/clip_query.h"
#include "protocol/library/media_range.h"
#include "protocol/library/placement.h"
#include "protocol/quantities.h"
#include "recorder/library/library.h"
#include "recorder/library/mutes.h"
#include "recorder/library/sql.h"
#include "runtime/task.h"

namespace ovist_recorder::library::clips {

namespace pl = ovist_protocol::library;
using ovist_protocol::ClipId;
using ovist_protocol::SessionId;
using ovist_protocol::UnixMillis;
template <class T>
using Op = ovist_runtime::Task<LibraryResult<T>>;

// The 17 columns every statement reading whole clips selects.
inline constexpr std::string_view kClipColumns =
    "id, session_id, range_start, range_end, title, game, created_at, origin, state, tags, starred, reviewed, "
    "deleted_at, size, file, thumbnail, recorded_on, tracks";

// A clip as stored: the record with its placements, and the paths of its files on this PC,
// which never leave the library.
struct ClipRow {
  pl::Clip clip;
  std::optional<std::filesystem::path> file;
  std::optional<std::filesystem::path> thumbnail;
  bool operator==(const ClipRow&) const = default;
};

struct ClipPage {
  std::vector<pl::Clip> clips;
  std::optional<std::string> next_cursor;
};

// Row readers and statement routines: inside a body, on its connection (and transaction).
LibraryResult<ClipRow> clip_from_row(const sql::Statement& row);
LibraryResult<std::optional<ClipRow>> read_clip(Connection& conn, const ClipId& id);
// The clip takes the track list of `cut_from` when given and known, else its session's.
LibraryResult<void> insert_clip_row(Connection& conn, const pl::Clip& clip,
                                    const std::optional<ClipId>& cut_from = std::nullopt);
LibraryResult<bool> clip_exists(Connection& conn, const ClipId& id);
// Applies each member whose stamp is not older than the stored one; returns what took effect.
LibraryResult<pl::ClipEdit> apply_edit(Connection& conn, const ClipId& id, const pl::ClipEdit& edit, UnixMillis at);
// Re-reads the clip and records `clipUpserted` with it at `at`; none (and nothing recorded)
// when it has no row.
LibraryResult<std::optional<pl::Clip>> record_clip_upserted(Db& db, const ClipId& id, UnixMillis at);
// Replaces the placements of every clip with its stored rows, in one statement.
LibraryResult<void> read_placements(Connection& conn, std::vector<ClipRow>& rows);
LibraryResult<void> upsert_placement_row(Connection& conn, const ClipId& id, const pl::MediaPlacement& placement);
// Whether a row went.
LibraryResult<bool> delete_placement_row(Connection& conn, const ClipId& id, const pl::PlacementLocation& location);
// The full-text query of a search text: each run of letters and digits as a quoted prefix term;
// none when the text holds no word.
std::optional<std::string> match_expression(std::string_view text);

// Insert, import and read.
// A clip cut from another clip's file names it as `cut_from`, whose track list it takes.
Op<void> insert_clip(Library lib, pl::Clip clip, std::optional<ClipId> cut_from = std::nullopt);
// A new clip, its share of its session's mute ranges (the session's, then `open`, cut as
// copy_session_mutes_to_clip cuts them) and its cut job, in one transaction: one synced commit
// has all three on the disk before the clip is told of. The clip's mute ranges, none when no
// range was copied.
Op<std::optional<mutes::MuteRangesUpdate>> insert_clip_with_cut(Library lib, pl::Clip clip,
                                                                std::vector<pl::MuteRange> open,
                                                                ovist_protocol::jobs::Job cut);
// Another device's clip: nothing happens when it exists; this PC's own placements are skipped;
// no change is recorded.
Op<void> import_clip(Library lib, pl::Clip clip);
Op<std::optional<ClipRow>> get_clip(Library lib, ClipId id);
// Whether a clip's file or thumbnail, or a segment, is stored as `file`, word for word.
Op<bool> names_file(Library lib, std::filesystem::path file);
// The audio track ids of the clip's file in track order, from the clip's own row (a copy of its
// session's tracks made with the clip), so they outlive the session; none without a clip row.
// A clip whose tracks were never noted (another device's, or one whose session had gone before
// the copy was first taken) or whose list does not read has none known: its audio is as the
// file has it.
Op<std::optional<std::vector<ovist_protocol::AudioTrackId>>> clip_audio_tracks(Library lib, ClipId id);
// The newest ready clip with a file, not in the trash.
Op<std::optional<pl::Clip>> latest_clip(Library lib);

// One page of clips matching the query, newest first. An ill-formed cursor fails with
// `InvalidCursor` before the database is touched.
Op<ClipPage> search(Library lib, pl::LibraryQuery query);

// Edits, trash and purge.
Op<std::optional<pl::Clip>> update_clip(Library lib, ClipId id, pl::ClipEdit edit, UnixMillis at);
Op<std::vector<ClipId>> delete_clip(Library lib, std::vector<ClipId> ids, UnixMillis at);
Op<std::vector<pl::Clip>> restore_clip(Library lib, std::vector<ClipId> ids, UnixMillis at);
// Removes the clips trashed before `cut_off`, with a synced commit (their files go next); the
// rows read, with their paths, no placements.
Op<std::vector<ClipRow>> purge_deleted_clips(Library lib, UnixMillis cut_off);

// Media state, files and placements.
Op<void> update_clip_media(Library lib, pl::Clip clip);
Op<void> set_clip_file(Library lib, ClipId id, std::filesystem::path file);
Op<void> set_clip_thumbnail(Library lib, ClipId id, std::filesystem::path thumbnail);
Op<std::optional<pl::Clip>> set_placement(Library lib, ClipId id, pl::MediaPlacement placement);
// A moved or downloaded copy taken into use, in one transaction with a synced commit, so that it
// is on the disk before the old copy's first file goes: the clip's file and thumbnail (no
// thumbnail keeps the stored one) and the placement, with its change; the clip read again, or
// none when its row is gone (nothing is written then).
Op<std::optional<pl::Clip>> switch_to_copy(Library lib, ClipId id, std::filesystem::path file,
                                           std::optional<std::filesystem::path> thumbnail, pl::MediaPlacement placement);
// An upload the cloud completed, in one transaction: the placement (for a clip that still
// exists) with its change, and the clip's upload row deleted; the clip read again, or none.
Op<std::optional<pl::Clip>> record_cloud_upload(Library lib, ClipId id, pl::MediaPlacement placement);
// A finished cut in one transaction with a synced commit, so that a clip is told ready, and a
// re-cut's earlier file goes, only once the row naming the new file is on the disk: the clip's
// range, state, tags and size, its file and the placement, with their changes; the clip read
// again, or none when its row is gone.
Op<std::optional<pl::Clip>> finish_clip(Library lib, pl::Clip clip, std::filesystem::path file,
                                        pl::MediaPlacement placement);
// As set_placement, without a transaction and without recording a change.
Op<std::optional<pl::Clip>> record_placement(Library lib, ClipId id, pl::MediaPlacement placement);
Op<std::optional<pl::Clip>> remove_placement(Library lib, ClipId id, pl::PlacementLocation location);
// Removing one copy on this PC, in one transaction: refused when no other copy of the clip is
// present (re-checked here, so a change landing after the caller's check cannot remove the last
// copy); otherwise the row goes, the clip's `file` is emptied and `placementRemoved` recorded.
// The commit is synced and the caller deletes the file afterwards, so a failure or a power cut
// leaves at worst an orphan file.
enum class LocalCopyRemoval { removed, no_clip, no_copy, last_copy };
struct LocalCopyRemoved {
  LocalCopyRemoval outcome = LocalCopyRemoval::removed;
  std::optional<pl::Clip> clip;                // as stored after the removal
  std::optional<std::filesystem::path> file;   // the file the clip named before
};
Op<LocalCopyRemoved> remove_local_copy(Library lib, ClipId id, pl::PlacementLocation location);
// The ranges of the session's clips still waiting for their cut, trashed ones included.
Op<std::vector<pl::MediaRange>> pending_ranges(Library lib, SessionId session);

}  // namespace ovist_recorder::library::clips
