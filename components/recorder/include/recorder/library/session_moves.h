// The session moves under way, stored: a row written before a move copies anything (its commit
// synced, so that a power cut cannot take it back while the copy is on the disk) and cleared
// once the move's old folders or its unused copy are gone. The start-up clean-up touches only
// the folders a stored move names. Each operation is one body on the database worker.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "protocol/id.h"
#include "protocol/quantities.h"
#include "recorder/library/library.h"
#include "runtime/task.h"

namespace ovist_recorder::library::session_moves {

template <class T>
using Op = ovist_runtime::Task<LibraryResult<T>>;

// One move: the session's folder when it started (and that folder's volume, when the session
// had one) and the folder it moves to on the target volume. The derivative folders are those of
// the two folders.
struct StoredMove {
  ovist_protocol::SessionId session;
  std::filesystem::path from_dir;
  std::optional<ovist_protocol::VolumeId> from_volume;
  std::filesystem::path to_dir;
  ovist_protocol::VolumeId to_volume;
  ovist_protocol::UnixMillis started_at;
  bool operator==(const StoredMove&) const = default;
};

// Stores the move (replacing an earlier one of the session) with a synced commit; the source
// volume is the session's as the library stores it. Nothing is stored for a session without a
// row: the result says whether one was.
Op<bool> record(Library lib, ovist_protocol::SessionId session, std::filesystem::path from_dir,
                std::filesystem::path to_dir, ovist_protocol::VolumeId to_volume, ovist_protocol::UnixMillis at);
// Drops the session's stored move, if any.
Op<void> forget(Library lib, ovist_protocol::SessionId session);
// Every stored move, oldest first.
Op<std::vector<StoredMove>> list(Library lib);

}  // namespace ovist_recorder::library::session_moves
