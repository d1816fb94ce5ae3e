// Placement and transfer commands: each hands its request to the transfers, library or peer
// module and answers with the record it gives back.
#include "orchestrator/answers/placements.h"

#include <set>

// The state first: its header names the library module by a relative name.
#include "orchestrator/own_copies/remove_placement.h"
#include "orchestrator/peer/handler.h"
#include "orchestrator/state.h"
#include "orchestrator/transfers/cancel.h"
#include "orchestrator/transfers/planning.h"

namespace ovist_recorder::orchestrator::answers {
namespace {

namespace api = ovist_protocol::api;
namespace pl = ovist_protocol::library;
using ovist_protocol::api::CommandError;

// Shared by the copy, move, cancel and peer answers, which all end in one transfer record or an
// error. Takes the result by value so that either side can be moved into the reply.
DispatchReply transfer_body(std::expected<pl::Transfer, CommandError> got) {
  if (!got) return std::unexpected(std::move(got.error()));
  return api::ResponseBody{api::bodies::Transfer{std::move(*got)}};
}

// Copy and move differ only in `kind`; both commands are accepted as a PlacementChange. The
// command is taken by value, so the callers, which are not coroutines, can return this task while
// their own parameter goes away.
ovist_runtime::Task<DispatchReply> start(Orchestrator& o, cmd::PlacementChange c, pl::TransferKind kind) {
  // The transfer id comes from the command and is not generated here, unlike the id of a new mute
  // range.
  transfers::StartRequest request{c.clip_id, std::move(c.from), std::move(c.to), c.transfer_id, kind};
  auto started = co_await transfers::start(o, std::move(request));
  co_return transfer_body(std::move(started));
}

}  // namespace

ovist_runtime::Task<DispatchReply> answer(Orchestrator& o, cmd::CopyPlacement c) {
  return start(o, std::move(c), pl::TransferKind::copy);
}

ovist_runtime::Task<DispatchReply> answer(Orchestrator& o, cmd::MovePlacement c) {
  return start(o, std::move(c), pl::TransferKind::move);
}

ovist_runtime::Task<DispatchReply> answer(Orchestrator& o, cmd::RemovePlacement c) {
  // The cloud case has to be turned away first: the next check dereferences the DeviceLocation
  // without testing it, which relies on the location being a device one by then.
  if (c.location.is<pl::CloudLocation>())
    co_return std::unexpected(CommandError::internal("cloud placements are removed through the cloud link"));
  if (c.location.get<pl::DeviceLocation>()->device_id != o.device_id)
    co_return std::unexpected(CommandError::unavailable("copies on other PCs are removed by that PC or through the cloud"));
  // Collects the clip of each running transfer, so the removal can tell which clips are being
  // transferred. A set, because several transfers may concern one clip: transfers of clips A, A
  // and B give {A, B}. It is a snapshot, and transfers started later do not show up in it.
  std::set<ovist_protocol::ClipId> transferring;
  for (const auto& [id, entry] : o.running_transfers) transferring.insert(entry.transfer.clip_id);
  own_copies::RemovalContext ctx{o.library, o.device_id, std::move(transferring), o.events.sender(), o.files, o.blocking,
                             o.removals_under_way};
  // On success the reply carries the clip that the removal gives back, not an empty body, so the
  // client need not ask for it again.
  auto removed = co_await own_copies::remove_placement(std::move(ctx), c.clip_id, std::move(c.location));
  if (!removed) co_return std::unexpected(std::move(removed.error()));
  co_return api::ResponseBody{api::bodies::Clip{std::move(*removed)}};
}

// Answers with the transfer record that cancel returns, in the same body as a start, so a client
// handles both replies alike.
ovist_runtime::Task<DispatchReply> answer(Orchestrator& o, cmd::CancelTransfer c) {
  auto cancelled = co_await transfers::cancel(o, o, c.transfer_id);
  co_return transfer_body(std::move(cancelled));
}

// The leg is handed on whole; whatever handle_peer_transfer refuses comes back as the command's
// error through transfer_body.
ovist_runtime::Task<DispatchReply> answer(Orchestrator& o, cmd::PeerTransfer c) {
  auto handled = co_await peer::handle_peer_transfer(o, std::move(c.leg));
  co_return transfer_body(std::move(handled));
}

}  // namespace ovist_recorder::orchestrator::answers
