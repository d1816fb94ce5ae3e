// What this PC is to the account, as the library keeps it: a recorder, or a storage box that
// receives footage (open) or has paused receiving. Two `meta` keys: `device_role` and, only while
// a storage box is paused, `box_receiving`. setRole and the receiving commands store it; the
// daemon start reads it back.
#pragma once

#include <optional>

#include "protocol/status/recorder_state.h"
#include "recorder/library/library.h"
#include "runtime/task.h"

namespace ovist_recorder::role {

// None on a recorder; the receiving mode on a storage box.
using Receiving = std::optional<ovist_protocol::status::BufferState>;

// Writes both keys in one transaction: after a failure neither key has changed.
ovist_runtime::Task<library::LibraryResult<void>> persist(const library::Library& lib, Receiving receiving);

}  // namespace ovist_recorder::role
