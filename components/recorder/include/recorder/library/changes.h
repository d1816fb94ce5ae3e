// The change log: every catalog write records its change through append(), inside its own
// transaction, while change recording is on; each appended row wakes the pushing task.
#pragma once

#include "protocol/catalog/catalog_change.h"
#include "protocol/quantities.h"
#include "recorder/library/library.h"

namespace ovist_recorder::library::changes {

// Records one change when recording is on; does nothing (writes nothing, wakes nobody) when off.
// Runs inside the caller's body and transaction.
LibraryResult<void> append(Db& db, ovist_protocol::UnixMillis at, const ovist_protocol::catalog::CatalogChangeKind& change);

}  // namespace ovist_recorder::library::changes
