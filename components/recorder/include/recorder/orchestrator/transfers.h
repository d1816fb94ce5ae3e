// Transfer bookkeeping of the orchestrator that the start-up recovery and the transfer outcome
// handling share: writing a transfer's state, dropping the placement it had announced at its
// target, and removing a finished move's source copy. Called on the orchestrator task only.
#pragma once

#include <expected>
#include <string>

#include "protocol/id.h"
#include "protocol/library/transfer.h"
#include "protocol/status/daemon_event.h"
#include "recorder/library/library.h"
#include "runtime/broadcast.h"
#include "runtime/task.h"

namespace ovist_recorder::orchestrator::transfers {

// What the operations work with, lent by the caller.
struct TransferContext {
  ::ovist_recorder::library::Library lib;
  ovist_runtime::broadcast::Sender<ovist_protocol::status::DaemonEvent> events;
  ovist_protocol::DeviceId device;  // this PC
};

// Gives the transfer `state` and the current time, stores both and publishes `transferUpdated`;
// a failed store is logged ("cannot persist transfer state") and the event still goes out.
ovist_runtime::Task<void> persist_state(TransferContext ctx, ovist_protocol::library::Transfer& transfer,
                                        ovist_protocol::library::TransferState state);

// Removes the clip's placement at the transfer's `to` while it is still `copying` and publishes
// `clipUpdated`; a missing clip or a failed read ends it quietly, a failed removal is logged.
ovist_runtime::Task<void> drop_placement(TransferContext ctx, ovist_protocol::library::Transfer transfer);

// Removes the source copy of a move whose footage has been copied. Only moves between this PC's
// volumes are handled here (the file went with the copy; the placement row at `from` goes and
// `clipUpdated` is published); any other source is refused with its reason.
ovist_runtime::Task<std::expected<void, std::string>> finish_move(TransferContext ctx,
                                                                  ovist_protocol::library::Transfer transfer);

}  // namespace ovist_recorder::orchestrator::transfers
