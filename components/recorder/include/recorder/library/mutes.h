// Mute ranges of sessions and clips: the row routines and the operations that list, add, remove,
// move and copy ranges. Every change records the target's whole new list as one
// `muteRangesChanged`, in the transaction that made it.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "protocol/id.h"
#include "protocol/library/media_range.h"
#include "protocol/library/mute_range.h"
#include "recorder/library/library.h"
#include "recorder/library/sql.h"
#include "runtime/task.h"

namespace ovist_recorder::library::mutes {

namespace pl = ovist_protocol::library;
using ovist_protocol::ClipId;
using ovist_protocol::MuteRangeId;
using ovist_protocol::SessionId;
template <class T>
using Op = ovist_runtime::Task<LibraryResult<T>>;

// A target's complete list after a change, in stored order.
struct MuteRangesUpdate {
  pl::MuteTarget target;
  std::vector<pl::MuteRange> ranges;
  bool operator==(const MuteRangesUpdate&) const = default;
};

// Row routines: inside a body, on its connection (and transaction).
// The stored source text: the bare name, "pushToTalk", "hotkey" or "user"; `index` is the column.
LibraryResult<pl::MuteSource> parse_mute_source(std::string_view stored, int index = 4);
// Ordered by start, track id, id; empty for a target without rows or without a row itself.
LibraryResult<std::vector<pl::MuteRange>> read_mute_ranges(Connection& conn, const pl::MuteTarget& target);
LibraryResult<void> insert_mute_range_row(Connection& conn, const SessionId& session,
                                          const std::optional<ClipId>& clip, const pl::MuteRange& range);
// Rewrites the target's ranges; false (nothing written) when the target has no row or already
// holds exactly this list in this order.
LibraryResult<bool> replace_mute_ranges(Connection& conn, const pl::MuteTarget& target,
                                        const std::vector<pl::MuteRange>& ranges);
LibraryResult<std::optional<SessionId>> owner_session(Connection& conn, const pl::MuteTarget& target);
LibraryResult<std::optional<pl::MuteTarget>> mute_range_owner(Connection& conn, const MuteRangeId& id);
// Re-reads the target's ranges and records them as `muteRangesChanged`, stamped now.
LibraryResult<MuteRangesUpdate> record_mutes_changed(Db& db, const pl::MuteTarget& target);
// The body of copy_session_mutes_to_clip below, inside a transaction of the caller's.
LibraryResult<std::optional<MuteRangesUpdate>> copy_session_mute_rows(Db& db, const ClipId& clip, pl::MediaRange range,
                                                                      const std::vector<pl::MuteRange>& open);

// Operations. None means the target (or range) does not exist.
Op<std::optional<std::vector<pl::MuteRange>>> list_mute_ranges(Library lib, pl::MuteTarget target);
Op<std::optional<MuteRangesUpdate>> add_mute_range(Library lib, pl::MuteTarget target,
                                                   std::vector<pl::MuteRange> ranges);
Op<std::optional<MuteRangesUpdate>> remove_mute_range(Library lib, MuteRangeId id);
// New span; track, source and owner stay.
Op<std::optional<MuteRangesUpdate>> update_mute_range(Library lib, MuteRangeId id, pl::MediaRange range);
// The session's ranges, then `open` (a mute still held on the running capture), cut to the
// clip's span on the session clock and stored as new clip ranges; none when nothing overlaps.
Op<std::optional<MuteRangesUpdate>> copy_session_mutes_to_clip(Library lib, ClipId clip, pl::MediaRange range,
                                                               std::vector<pl::MuteRange> open);
// The ranges of clip `from` cut to the new clip's span, for a clip cut from another clip once
// their session has gone (its own ranges went with it); none when nothing overlaps or `from`
// has no row.
Op<std::optional<MuteRangesUpdate>> copy_clip_mutes_to_clip(Library lib, ClipId from, ClipId clip,
                                                            pl::MediaRange range);

}  // namespace ovist_recorder::library::mutes
