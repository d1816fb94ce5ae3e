// Transfers in the library: one row per copy or move of a clip's footage, so that its state
// survives a restart, clients can list it and the start-up recovery can resume a move. Transfers
// never reach the account catalog (placements do). Each operation is one statement.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "protocol/id.h"
#include "protocol/library/placement.h"
#include "protocol/library/transfer.h"
#include "protocol/quantities.h"
#include "recorder/library/library.h"
#include "recorder/library/sql.h"
#include "runtime/task.h"

namespace ovist_recorder::library::transfers {

namespace pl = ovist_protocol::library;
template <class T>
using Op = ovist_runtime::Task<LibraryResult<T>>;

// The ten columns every statement reading transfers selects.
inline constexpr std::string_view kTransferColumns =
    "id, clip_id, kind, from_location, to_location, state, bytes, created_at, updated_at, peer";
inline constexpr std::int64_t kListLimit = 200;

// A location key column; other text is a conversion failure "location `{}`".
LibraryResult<pl::PlacementLocation> location_column(const sql::Statement& row, int index);
LibraryResult<pl::Transfer> transfer_from_row(const sql::Statement& row);

// Replaces a row with the same id whole.
Op<void> insert_transfer(Library lib, pl::Transfer transfer);
// Whether a row changed: an unknown transfer, or one already done, failed or cancelled, keeps
// what it has. The stored peer leg stays.
Op<bool> set_transfer_state(Library lib, ovist_protocol::TransferId id, pl::TransferState state,
                            ovist_protocol::UnixMillis at, Commit commit = Commit::synced);
// As set_transfer_state, storing the peer leg too; none clears it.
Op<bool> set_transfer_peer_state(Library lib, ovist_protocol::TransferId id, pl::TransferState state,
                                 std::optional<pl::PeerTransfer> peer, ovist_protocol::UnixMillis at);
Op<std::optional<pl::Transfer>> get_transfer(Library lib, ovist_protocol::TransferId id);
// The 200 newest, by (created_at, id) descending.
Op<std::vector<pl::Transfer>> list_transfers(Library lib);
// Every queued or running transfer, however old, newest first: what the start-up recovery resumes.
Op<std::vector<pl::Transfer>> list_unfinished(Library lib);

}  // namespace ovist_recorder::library::transfers
