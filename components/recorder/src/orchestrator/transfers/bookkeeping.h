// Transfer bookkeeping of the orchestrator that the start-up recovery and the transfer outcome
// handling share: writing a transfer's state, dropping the placement it had announced at its
// target, and removing a finished move's source copy. Called on the orchestrator task only.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "protocol/id.h"
#include "protocol/library/transfer.h"
#include "protocol/status/daemon_event.h"
#include "recorder/cloud/client/cloud_client.h"
#include "recorder/library/library.h"
#include "runtime/blocking.h"
#include "runtime/broadcast.h"
#include "runtime/files/file_ops.h"
#include "runtime/task.h"
#include "orchestrator/removals/removals.h"

namespace ovist_recorder::orchestrator::transfers {

// What the operations work with, lent by the caller.
struct TransferContext {
  library::Library lib;
  ovist_runtime::broadcast::Sender<ovist_protocol::status::DaemonEvent> events;
  ovist_protocol::DeviceId device;  // this PC
  // What removing a source elsewhere than between this PC's volumes needs: the file seam and
  // the clips of the running transfers (this PC's copy goes as by removePlacement), and the
  // client of the cloud link (a copy in the cloud or on another PC); none while unlinked.
  std::shared_ptr<ovist_runtime::files::FileOps> files{};
  std::set<ovist_protocol::ClipId> transferring{};
  std::optional<cloud::client::CloudClient> cloud{};
  // Where that copy's file is deleted, and the removals under way it joins; in place when there
  // is no pool.
  ovist_runtime::BlockingPool* blocking{};
  std::shared_ptr<removals::RemovalsUnderWay> removals{};
};

// Gives the transfer `state` and the current time, stores both and publishes `transferUpdated`;
// a failed store is logged ("cannot persist transfer state") and the event still goes out.
ovist_runtime::Task<void> persist_state(TransferContext ctx, ovist_protocol::library::Transfer& transfer,
                                        ovist_protocol::library::TransferState state);

// Removes the clip's placement at the transfer's `to` while it is still `copying` and publishes
// `clipUpdated`; a missing clip or a failed read ends it quietly, a failed removal is logged.
ovist_runtime::Task<void> drop_placement(TransferContext ctx, ovist_protocol::library::Transfer transfer);

// Removes the source copy of a move whose footage has been copied: between this PC's volumes
// only the placement row at `from` (the file went with the copy); from this PC elsewhere this
// PC's copy, file and row, as removePlacement does; from the cloud or another PC the cloud is
// asked to forget the copy, then its row goes. `clipUpdated` follows. Errors: "this PC is no
// longer linked", "copied, but removing the source failed: {}", a library text, a refusal's.
ovist_runtime::Task<std::expected<void, std::string>> finish_move(TransferContext ctx,
                                                                  ovist_protocol::library::Transfer transfer);

}  // namespace ovist_recorder::orchestrator::transfers
