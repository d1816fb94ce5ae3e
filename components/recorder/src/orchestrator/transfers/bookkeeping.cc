/*
 * Records a transfer's progress in the library first and announces the change after. One function
 * works on the transfer's own row, one on the clip's placement at `to`, one on the copy at `from`.
 * The recovery and the cancel settle placements before they persist the final state, so a restart
 * in between still finds the transfer unfinished and settles it again.
 */
#include "orchestrator/transfers/bookkeeping.h"

#include <fmt/format.h>

#include "recorder/library/clips.h"
#include "recorder/library/transfers.h"
#include "runtime/log.h"
#include "orchestrator/own_copies/remove_placement.h"
#include "orchestrator/transfers/log_target.h"
#include "orchestrator/volume_upkeep/record_volume.h"

namespace ovist_recorder::orchestrator::transfers {
namespace {

namespace pl = ovist_protocol::library;
using ovist_protocol::status::DaemonEvent;
using ovist_protocol::status::DaemonEventKinds;

}  // namespace

ovist_runtime::Task<void> persist_state(TransferContext ctx, pl::Transfer& transfer, pl::TransferState state) {
  // Written through the reference, so the caller's own transfer has the new state too, and the row
  // and the event carry the same time.
  transfer.state = std::move(state);
  transfer.updated_at = ovist_protocol::now_ms();
  auto stored = co_await library::transfers::set_transfer_state(ctx.lib, transfer.id, transfer.state, transfer.updated_at);
  if (!stored)
    OVIST_LOG_ERROR(kTarget, "cannot persist transfer state", {"transfer_id", transfer.id.to_string()},
                    {"err", stored.error().message()});
  (void)ctx.events.send(DaemonEvent{DaemonEventKinds::TransferUpdated{transfer}});
}

ovist_runtime::Task<void> drop_placement(TransferContext ctx, pl::Transfer transfer) {
  auto row = co_await library::clips::get_clip(ctx.lib, transfer.clip_id);
  if (!row || !*row) co_return;
  const auto* at = pl::find_placement((*row)->clip, transfer.to);
  // A `present` row at the target stands for a finished copy and stays; dropping it would make the
  // library forget that footage.
  if (!at || at->state != pl::PlacementState::copying) co_return;
  auto removed = co_await library::clips::remove_placement(ctx.lib, transfer.clip_id, transfer.to);
  if (!removed) {
    OVIST_LOG_ERROR(kTarget, "cannot drop a transfer's placement", {"transfer_id", transfer.id.to_string()},
                    {"err", removed.error().message()});
    co_return;
  }
  if (*removed) (void)ctx.events.send(DaemonEvent{DaemonEventKinds::ClipUpdated{std::move(**removed)}});
}

ovist_runtime::Task<std::expected<void, std::string>> finish_move(TransferContext ctx, pl::Transfer transfer) {
  // Volume to cloud gives true here and takes the first branch; cloud to volume gives false and
  // asks the cloud; volume to volume skips both and removes just the row.
  const bool from_here = volume_upkeep::on_device(transfer.from, ctx.device);
  if (from_here && !volume_upkeep::on_device(transfer.to, ctx.device)) {
    own_copies::RemovalContext removal{ctx.lib, ctx.device, ctx.transferring, ctx.events, ctx.files,
                                                                   ctx.blocking, ctx.removals};
    auto removed = co_await own_copies::remove_placement(std::move(removal), transfer.clip_id, transfer.from);
    if (!removed) co_return std::unexpected(removed.error().text);
    co_return std::expected<void, std::string>{};
  }
  if (!from_here) {
    if (!ctx.cloud) co_return std::unexpected(std::string("this PC is no longer linked"));
    // Asked before the row goes: if the request fails, the row at `from` stays and the library
    // still lists the source copy.
    auto forgotten = co_await cloud::client::placement_request(*ctx.cloud, transfer.clip_id, transfer.from);
    if (!forgotten)
      co_return std::unexpected(fmt::format("copied, but removing the source failed: {}", forgotten.error().display()));
  }
  auto removed = co_await library::clips::remove_placement(ctx.lib, transfer.clip_id, transfer.from);
  if (!removed) co_return std::unexpected(removed.error().message());
  if (*removed) (void)ctx.events.send(DaemonEvent{DaemonEventKinds::ClipUpdated{std::move(**removed)}});
  co_return std::expected<void, std::string>{};
}

}  // namespace ovist_recorder::orchestrator::transfers
