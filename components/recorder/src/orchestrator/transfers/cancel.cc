// Cancelling a transfer, and the clean-up of a stopped local copy.
#include "orchestrator/transfers/cancel.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "recorder/commands/command_errors.h"
#include "recorder/library/clips.h"
#include "recorder/library/transfers.h"
#include "runtime/log.h"
#include "orchestrator/peer/fetch_leg.h"
#include "orchestrator/peer/part_files.h"
#include "orchestrator/recovery/recovery.h"
#include "orchestrator/state.h"
#include "orchestrator/transfers/bookkeeping.h"
#include "orchestrator/transfers/file_gate.h"
#include "orchestrator/transfers/log_target.h"
#include "orchestrator/transfers/planning.h"

namespace ovist_recorder::orchestrator::transfers {
namespace {

namespace pl = ovist_protocol::library;
using ovist_protocol::api::CommandError;
using Result = std::expected<pl::Transfer, CommandError>;

// One file call of the stopped task may still run (a 1 MiB write, a sync of the video).
constexpr std::chrono::seconds kFileWorkDeadline{60};

CommandError missing(const ovist_protocol::TransferId& id) {
  return CommandError::not_found(fmt::format("transfer {} does not exist", id.to_string()));
}

// What the clean-up of a stopped copy works with; nothing of the orchestrator's state.
struct Stopped {
  pl::Transfer transfer;
  std::shared_ptr<FileGate> gate;
  std::filesystem::path root;
  ovist_runtime::BlockingPool* pool = nullptr;
  std::shared_ptr<ovist_runtime::files::FileOps> files;
  // The clip's own files, which stay.
  std::optional<std::filesystem::path> file, thumbnail;
};

// Waits for the file call the aborted task still had under way, then removes what it wrote: a
// fetch leg's part file, or a local copy's files. Runs as a task of its own.
ovist_runtime::Task<void> clean_up(Stopped s) {
  if (!co_await s.gate->shut_and_wait(kFileWorkDeadline))
    OVIST_LOG_WARN(kTarget, "a cancelled transfer's file work did not stop in time",
                   {"transfer_id", s.transfer.id.to_string()});
  if (s.transfer.peer) {
    co_await peer::remove_fetch_part(*s.pool, s.files, peer::fetch_part_file(s.root / "clips", s.transfer));
    co_return;
  }
  co_await remove_partial_copy(*s.pool, s.files, s.root, s.transfer.clip_id, s.transfer.id, std::move(s.file),
                               std::move(s.thumbnail));
}

// The aborted task's file seam is shut at once; the wait for its last call and the removal run
// beside this task, so a slow disk does not hold the orchestrator.
ovist_runtime::Task<void> start_clean_up(OrchestratorServices& services, TransferState& transfer_state,
                                         const RunningTransfer& entry) {
  entry.gate->shut();
  Stopped s;
  s.transfer = entry.transfer;
  s.gate = entry.gate;
  s.root = *entry.target_root;
  s.pool = services.blocking;
  s.files = services.files;
  if (!entry.transfer.peer) {
    if (auto read = co_await library::clips::get_clip(services.library, entry.transfer.clip_id); read && *read) {
      s.file = (*read)->file;
      s.thumbnail = (*read)->thumbnail;
    }
  }
  StoppingTransfer stopping;
  stopping.clip = entry.transfer.clip_id;
  stopping.cleanup = ovist_runtime::spawn(services.executor, clean_up(std::move(s)));
  transfer_state.stopping_transfers.insert_or_assign(entry.transfer.id, std::move(stopping));
}

}  // namespace

ovist_runtime::Task<Result> cancel(OrchestratorServices& services, TransferState& transfer_state,
                                   ovist_protocol::TransferId id) {
  const pl::TransferState cancelled{pl::TransferCancelled{}};
  if (auto node = transfer_state.running_transfers.extract(id); !node.empty()) {
    RunningTransfer entry = std::move(node.mapped());
    entry.task.abort();
    if (entry.gate && entry.target_root && services.blocking) co_await start_clean_up(services, transfer_state, entry);
    const auto ctx = context(services, transfer_state);
    co_await drop_placement(ctx, entry.transfer);
    co_await persist_state(ctx, entry.transfer, cancelled);
  } else if (auto it = std::find_if(transfer_state.waiting_peer_legs.begin(), transfer_state.waiting_peer_legs.end(),
                                    [&](const peer::WaitingLeg& leg) { return leg.transfer.id == id; });
             it != transfer_state.waiting_peer_legs.end()) {
    pl::Transfer transfer = std::move(it->transfer);
    transfer_state.waiting_peer_legs.erase(it);
    const auto ctx = context(services, transfer_state);
    co_await drop_placement(ctx, transfer);
    co_await persist_state(ctx, transfer, cancelled);
  } else {
    auto stored = co_await library::transfers::get_transfer(services.library, id);
    if (!stored) co_return std::unexpected(commands::errors::from_library(stored.error()));
    if (!*stored) co_return std::unexpected(missing(id));
    if (!(*stored)->state.live())
      co_return std::unexpected(CommandError::conflict(fmt::format("transfer {} has already finished", id.to_string())));
    const auto ctx = context(services, transfer_state);
    co_await persist_state(ctx, **stored, cancelled);
  }
  auto back = co_await library::transfers::get_transfer(services.library, id);
  if (!back) co_return std::unexpected(commands::errors::from_library(back.error()));
  if (!*back) co_return std::unexpected(missing(id));
  co_return std::move(**back);
}

}  // namespace ovist_recorder::orchestrator::transfers
