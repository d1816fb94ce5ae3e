// The change log: every catalog write records its change through append(), inside its own
// transaction, while change recording is on; each appended row wakes the pushing task.
#pragma once

#include <cstdint>
#include <vector>

#include "protocol/catalog/catalog_change.h"
#include "protocol/catalog/catalog_feed.h"
#include "protocol/games/game_event.h"
#include "protocol/library/mute_range.h"
#include "protocol/quantities.h"
#include "protocol/library/clip.h"
#include "recorder/library/library.h"
#include "recorder/library/mutes.h"
#include "recorder/library/repair.h"
#include "runtime/task.h"

namespace ovist_recorder::library::changes {

// Records one change when recording is on; does nothing (writes nothing, wakes nobody) when off.
// Runs inside the caller's body and transaction.
LibraryResult<void> append(Db& db, ovist_protocol::UnixMillis at, const ovist_protocol::catalog::CatalogChangeKind& change);

// Row routines of the snapshot, inside a body.
// The session's game events by time, ties in insertion order.
LibraryResult<std::vector<ovist_protocol::games::GameEvent>> read_game_events(Connection& conn,
                                                                               const ovist_protocol::SessionId& session);
// `muteRangesChanged` with the target's whole list; nothing for a target without ranges.
LibraryResult<void> append_mute_ranges(Db& db, const ovist_protocol::library::MuteTarget& target,
                                       ovist_protocol::UnixMillis at);
// The whole catalog as change rows, one stamp: sessions (each with its mute ranges and game
// events), then clips (each with its placements and mute ranges), oldest first.
LibraryResult<void> collect_snapshot(Db& db);

template <class T>
using Op = ovist_runtime::Task<LibraryResult<T>>;

// The oldest rows of the log. A row whose change cannot be read back is listed apart, so one
// bad row never holds back the rest; it goes with its page's trim.
struct ChangePage {
  std::vector<ovist_protocol::catalog::LocalChange> changes;
  std::vector<std::uint64_t> unreadable;
  // Rows read, readable or not, and the seqs of the first and the last (0 for none).
  std::uint32_t rows = 0;
  std::uint64_t first_seq = 0;
  std::uint64_t last_seq = 0;
};

// At most `limit` rows, oldest first.
Op<ChangePage> page(Library lib, std::uint32_t limit);
Op<std::uint32_t> count(Library lib);
// Deletes the rows up to and including `through`.
Op<void> trim(Library lib, std::int64_t through);
// Switches recording on, in one transaction with the rows it appends: with `emit` the whole
// catalog; without it, what the start-up repair changed (`repaired`), which the catalog would
// otherwise never learn. A failure writes no row and leaves the switch as it was.
Op<void> snapshot(Library lib, bool emit, RepairReport repaired = {});

// What a feed batch changed here: each changed clip once (first-change order), each target's
// last replacement of its ranges (in the order of those replacements), the purged sessions.
struct FeedOutcome {
  std::vector<ovist_protocol::library::Clip> clips;
  std::vector<mutes::MuteRangesUpdate> mutes;
  std::vector<ovist_protocol::SessionId> purged_sessions;
};

// Applies other devices' changes to this PC's clips in one transaction, recording nothing:
// edits (last writer wins), mute ranges, and placements off this PC. This PC's own entries
// are skipped. A failure applies nothing of the batch.
Op<FeedOutcome> apply_feed(Library lib, std::vector<ovist_protocol::catalog::FeedChange> entries);

}  // namespace ovist_recorder::library::changes
