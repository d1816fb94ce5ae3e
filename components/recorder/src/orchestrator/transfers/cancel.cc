// Cancelling a transfer, and the clean-up of a stopped local copy.
#include "recorder/orchestrator/transfers/cancel.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "recorder/library/clips.h"
#include "recorder/library/transfers.h"
#include "recorder/orchestrator/command_errors.h"
#include "recorder/orchestrator/peer/fetch_leg.h"
#include "recorder/orchestrator/peer/part_files.h"
#include "recorder/orchestrator/recovery.h"
#include "recorder/orchestrator/state.h"
#include "recorder/orchestrator/transfers.h"
#include "recorder/orchestrator/transfers/planning.h"
#include "runtime/log.h"
#include "orchestrator/transfers/log_target.h"

namespace ovist_recorder::orchestrator::transfers {
namespace {

namespace lib = ::ovist_recorder::library;
namespace pl = ovist_protocol::library;
using ovist_protocol::api::CommandError;
using Result = std::expected<pl::Transfer, CommandError>;

// One file call of the stopped task may still run (a 1 MiB write, a sync of the video).
constexpr std::chrono::seconds kFileWorkDeadline{60};

CommandError missing(const ovist_protocol::TransferId& id) {
  return CommandError::not_found(fmt::format("transfer {} does not exist", id.to_string()));
}

// Stops what the aborted task still does to the target volume.
ovist_runtime::Task<void> stop_file_work(const RunningTransfer& entry) {
  if (!co_await entry.gate->shut_and_wait(kFileWorkDeadline))
    OVIST_LOG_WARN(kTarget, "a cancelled transfer's file work did not stop in time",
                   {"transfer_id", entry.transfer.id.to_string()});
}

// A fetch leg from the relay: its part file goes once its writes have stopped.
ovist_runtime::Task<void> remove_fetched_part(Orchestrator& o, const RunningTransfer& entry) {
  co_await stop_file_work(entry);
  co_await peer::remove_fetch_part(*o.blocking, o.files, peer::fetch_part_file(*entry.target_root / "clips", entry.transfer));
}

// Stops what the aborted task still does to the target volume, then removes what it wrote.
ovist_runtime::Task<void> remove_written(Orchestrator& o, const RunningTransfer& entry) {
  co_await stop_file_work(entry);
  std::optional<std::filesystem::path> file, thumbnail;
  if (auto read = co_await lib::clips::get_clip(o.library, entry.transfer.clip_id); read && *read) {
    file = (*read)->file;
    thumbnail = (*read)->thumbnail;
  }
  co_await remove_partial_copy(*o.blocking, o.files, *entry.target_root, entry.transfer.clip_id, entry.transfer.id,
                               std::move(file), std::move(thumbnail));
}

}  // namespace

ovist_runtime::Task<Result> cancel(Orchestrator& o, ovist_protocol::TransferId id) {
  const pl::TransferState cancelled{pl::TransferCancelled{}};
  if (auto node = o.running_transfers.extract(id); !node.empty()) {
    RunningTransfer entry = std::move(node.mapped());
    entry.task.abort();
    if (entry.gate && entry.target_root) {
      if (entry.transfer.peer) co_await remove_fetched_part(o, entry);
      else co_await remove_written(o, entry);
    }
    const auto ctx = context(o);
    co_await drop_placement(ctx, entry.transfer);
    co_await persist_state(ctx, entry.transfer, cancelled);
  } else if (auto it = std::find_if(o.waiting_peer_legs.begin(), o.waiting_peer_legs.end(),
                                    [&](const peer::WaitingLeg& leg) { return leg.transfer.id == id; });
             it != o.waiting_peer_legs.end()) {
    pl::Transfer transfer = std::move(it->transfer);
    o.waiting_peer_legs.erase(it);
    const auto ctx = context(o);
    co_await drop_placement(ctx, transfer);
    co_await persist_state(ctx, transfer, cancelled);
  } else {
    auto stored = co_await lib::transfers::get_transfer(o.library, id);
    if (!stored) co_return std::unexpected(errors::from_library(stored.error()));
    if (!*stored) co_return std::unexpected(missing(id));
    if (!(*stored)->state.live())
      co_return std::unexpected(CommandError::conflict(fmt::format("transfer {} has already finished", id.to_string())));
    const auto ctx = context(o);
    co_await persist_state(ctx, **stored, cancelled);
  }
  auto back = co_await lib::transfers::get_transfer(o.library, id);
  if (!back) co_return std::unexpected(errors::from_library(back.error()));
  if (!*back) co_return std::unexpected(missing(id));
  co_return std::move(**back);
}

}  // namespace ovist_recorder::orchestrator::transfers
