// The peer transfer command: the checks on the leg, the stored record, and the three steps.
#include "orchestrator/peer/handler.h"

#include <fmt/format.h>

#include <set>

#include "protocol/status/daemon_event.h"
// The state first: its header names the library module by a relative name.
#include "recorder/cloud/handle.h"
#include "recorder/commands/command_errors.h"
#include "recorder/library/clips.h"
#include "recorder/library/transfers.h"
#include "orchestrator/own_copies/remove_placement.h"
#include "orchestrator/peer/scheduler.h"
#include "orchestrator/state.h"
#include "orchestrator/status.h"
#include "orchestrator/volume_upkeep/record_volume.h"

namespace ovist_recorder::orchestrator::peer {
namespace {

namespace pl = ovist_protocol::library;
using ovist_protocol::api::CommandError;
using ovist_protocol::status::DaemonEvent;
using ovist_protocol::status::DaemonEventKinds;
using Result = std::expected<pl::Transfer, CommandError>;

constexpr std::string_view kRemovalFailed = "the copy arrived, but removing this PC's copy failed: {}";
constexpr std::string_view kNotRelayed = "the confirmed copy does not match this PC's relayed file";

// Null when the location is not a device location; callers test the pointer before they use it.
const pl::DeviceLocation* device_of(const pl::PlacementLocation& at) { return at.get<pl::DeviceLocation>(); }

// False as well for no record at all and for a transfer without a peer part, so callers may pass
// the stored record unchecked, and a true answer means that the optional holds a value.
template <class Stage>
bool at_stage(const std::optional<pl::Transfer>& t) {
  return t && t->peer && t->peer->stage.is<Stage>();
}

// A leg this build cannot run yet: refused once its checks and its link check have passed.
std::optional<CommandError> no_leg_task(const OrchestratorServices& services) {
  if (services.peer_leg_task) return std::nullopt;
  return commands::errors::not_in_this_build("peerTransfer");
}

// Both ends and the byte count are passed in rather than read from the leg, because a step may
// have resolved them to something more exact than the leg says. The id is the leg's own, which is
// how a repeated command finds this record again. The state starts as queued, with both times
// equal.
pl::Transfer new_record(const pl::PeerLeg& leg, pl::PlacementLocation from, pl::PlacementLocation to,
                        std::uint64_t bytes, pl::PeerStage stage, ovist_protocol::UnixMillis now) {
  pl::Transfer t;
  t.id = leg.transfer_id;
  t.clip_id = leg.clip_id;
  t.kind = leg.kind;
  t.from = std::move(from);
  t.to = std::move(to);
  t.state = pl::TransferState{pl::TransferQueued{}};
  t.bytes = bytes;
  t.created_at = now;
  t.updated_at = now;
  t.peer = pl::PeerTransfer{pl::PeerRoute::relay, std::move(stage)};
  return t;
}

// Checks everything that can refuse the send before the first write, so a refused leg leaves no
// transfer record. After that the order is store, publish, start.
ovist_runtime::Task<Result> send_step(Orchestrator& o, pl::PeerLeg leg) {
  auto read = co_await library::clips::get_clip(o.library, leg.clip_id);
  if (!read) co_return std::unexpected(commands::errors::from_library(read.error()));
  if (!*read) co_return std::unexpected(commands::errors::no_clip(leg.clip_id));
  const library::clips::ClipRow row = std::move(**read);
  if (!row.clip.state.is<pl::ClipReady>()) co_return std::unexpected(commands::errors::clip_not_ready());
  const auto from = volume_upkeep::local_placement(o, o, o, row.clip, leg.from, false);
  const auto* source = pl::find_placement(row.clip, from);
  // The location can resolve to a placement that is missing or still copying; only a present one
  // can be read for the upload.
  if (!source || source->state != pl::PlacementState::present) co_return std::unexpected(commands::errors::no_copy_to_read(from));
  const pl::MediaPlacement copy = *source;
  if (const auto* d = device_of(from); d && d->volume_id && !volume_upkeep::volume_is_online(o.volume_statuses, *d->volume_id))
    co_return std::unexpected(commands::errors::source_volume_offline(*d->volume_id));
  if (!row.file) co_return std::unexpected(CommandError::conflict("the clip has no file on this PC"));
  // No suspension point lies between this check and the call that stores the record, so the answer
  // still holds when the insert begins.
  if (has_transfer(o, leg.clip_id)) co_return std::unexpected(commands::errors::transfer_running());
  auto client = cloud_client(o);
  if (!client) co_return std::unexpected(std::move(client.error()));
  if (auto refused = no_leg_task(o)) co_return std::unexpected(std::move(*refused));

  pl::PeerStage sending{pl::PeerSending{}};
  // The record takes the resolved source and the size of the stored copy, not the leg's own source
  // and byte count.
  auto record = new_record(leg, from, leg.to, copy.bytes, std::move(sending), ovist_protocol::now_ms());
  if (auto stored = co_await library::transfers::insert_transfer(o.library, record); !stored)
    co_return std::unexpected(commands::errors::from_library(stored.error()));
  publish_event(o, DaemonEvent{DaemonEventKinds::TransferUpdated{record}});
  // The client is moved into the job and must not be used after this. The checksum is the one
  // stored with the copy.
  jobs::Send job{std::move(*client), {}, copy.checksum, o.cloud_link->pacer(), o.cloud_link->clock()};
  job.file = *row.file;
  start_or_wait(o, record, std::move(job), leg.priority);
  co_return record;
}

// Brings the clip's record into this library first, then picks the folder, stores the transfer and
// a placement in the copying state, and hands the download to the scheduler. The order matters:
// the checks on existing copies and the placement both need the clip to be in the library.
ovist_runtime::Task<Result> receive_step(Orchestrator& o, pl::PeerLeg leg) {
  const auto& step = *leg.step.get<pl::PeerReceive>();
  if (step.clip.id != leg.clip_id) co_return std::unexpected(CommandError::bad_request("the leg carries another clip's record"));
  // Nothing later in this step takes the import back, so the clip's record can be in the library
  // even when one of the checks below refuses the leg.
  if (auto imported = co_await library::clips::import_clip(o.library, step.clip); !imported)
    co_return std::unexpected(commands::errors::from_library(imported.error()));
  auto read = co_await library::clips::get_clip(o.library, leg.clip_id);
  if (!read) co_return std::unexpected(commands::errors::from_library(read.error()));
  if (!*read) co_return std::unexpected(commands::errors::no_clip(leg.clip_id));
  const pl::Clip clip = std::move((*read)->clip);
  // A failed placement does not stand in the way, so a clip whose earlier copy to this PC failed
  // can be received again; one that is present or still copying refuses the leg.
  for (const auto& p : clip.placements)
    if (volume_upkeep::on_device(p.location, o.device_id) && p.state != pl::PlacementState::failed)
      co_return std::unexpected(commands::errors::copy_on_this_pc(p.location));
  if (has_transfer(o, leg.clip_id)) co_return std::unexpected(commands::errors::transfer_running());
  const auto to = volume_upkeep::local_placement(o, o, o, clip, leg.to, true);
  std::filesystem::path root;
  // A destination that names a volume must have that volume's root available now, or the leg is
  // refused; without a volume the file goes to the record volume.
  if (const auto* d = device_of(to); d && d->volume_id) {
    auto found = volume_upkeep::volume_root(o.volume_statuses, *d->volume_id);
    if (!found) co_return std::unexpected(commands::errors::volume_offline(*d->volume_id));
    root = std::move(*found);
  } else {
    root = volume_upkeep::record_volume_root(o, o, o);
  }
  auto client = cloud_client(o);
  if (!client) co_return std::unexpected(std::move(client.error()));
  if (auto refused = no_leg_task(o)) co_return std::unexpected(std::move(*refused));

  const auto now = ovist_protocol::now_ms();
  pl::PeerStage receiving{pl::PeerReceiving{}};
  auto record = new_record(leg, leg.from, to, leg.bytes, std::move(receiving), now);
  if (auto stored = co_await library::transfers::insert_transfer(o.library, record); !stored)
    co_return std::unexpected(commands::errors::from_library(stored.error()));
  // The placement is written before the download starts, so the clip already shows a copy under
  // way here. Its size and checksum are what the leg announces, not yet anything measured on this
  // PC.
  pl::MediaPlacement copying;
  copying.location = to;
  copying.state = pl::PlacementState::copying;
  copying.bytes = leg.bytes;
  copying.checksum = step.sha256;
  copying.updated_at = now;
  auto placed = co_await library::clips::set_placement(o.library, leg.clip_id, std::move(copying));
  if (!placed) co_return std::unexpected(commands::errors::from_library(placed.error()));
  // The library may return no clip from the update; then there is no clip to publish and the
  // transfer goes on.
  if (*placed) publish_event(o, DaemonEvent{DaemonEventKinds::ClipUpdated{std::move(**placed)}});
  publish_event(o, DaemonEvent{DaemonEventKinds::TransferUpdated{record}});
  // The fetch leg compares its download with this checksum and refuses bytes beyond this count.
  // The null file operations make it use the POSIX ones.
  jobs::Fetch job{std::move(*client), {}, step.sha256, leg.bytes, o.cloud_link->clock(), nullptr};
  // The folder need not exist yet, as the fetch leg creates it. A root of /data gives /data/clips,
  // with the part file and the final file side by side in it.
  job.folder = root / "clips";
  start_or_wait(o, record, std::move(job), leg.priority);
  co_return record;
}

// This PC's copy of the clip: the one at `from`, else its first on this PC.
const pl::MediaPlacement* own_copy(const pl::Clip& clip, const pl::PlacementLocation& from,
                                   const ovist_protocol::DeviceId& self) {
  // The result points into the clip passed in, so it is valid only as long as that clip is.
  if (const auto* at = pl::find_placement(clip, from)) return at;
  for (const auto& p : clip.placements)
    if (volume_upkeep::on_device(p.location, self)) return &p;
  return nullptr;
}

// After a confirmed move: this PC's copy goes only when its send reached the relay and the
// other PC's copy carries the same checksum; the failure text when it stays.
ovist_runtime::Task<std::expected<std::optional<std::string>, CommandError>> drop_own_copy(
    OrchestratorServices& services, TransferState& transfer_state, const std::optional<pl::Transfer>& stored,
    const pl::Transfer& record, const pl::MediaPlacement& confirmed) {
  using Out = std::expected<std::optional<std::string>, CommandError>;
  // Three results are told apart: an error when the library cannot be read, a text when the copy
  // stays, and an empty optional when the copy was removed or there was none to remove.
  auto read = co_await library::clips::get_clip(services.library, record.clip_id);
  if (!read) co_return std::unexpected(commands::errors::from_library(read.error()));
  if (!*read) co_return Out{std::nullopt};
  const auto* own = own_copy((*read)->clip, record.from, services.device_id);
  if (!own) co_return Out{std::nullopt};
  // The stage is taken from the record as read before this step, since the confirm step sets its
  // own stage only after this function returns.
  const bool relayed = at_stage<pl::PeerRelayed>(stored);
  // A missing checksum on either side keeps the file. Without one here the second test stops the
  // removal; with one here and none on the confirmed copy, the two optionals compare unequal.
  if (!relayed || !own->checksum || own->checksum != confirmed.checksum)
    co_return Out{fmt::format(fmt::runtime(kRemovalFailed), kNotRelayed)};
  std::set<ovist_protocol::ClipId> transferring;
  // Several running transfers of one clip collapse into one entry, as the removal only asks
  // whether the clip is in the set.
  for (const auto& [id, entry] : transfer_state.running_transfers) transferring.insert(entry.transfer.clip_id);
  own_copies::RemovalContext ctx{
      services.library, services.device_id, std::move(transferring),          services.events.sender(),
      services.files,   services.blocking,  transfer_state.removals_under_way};
  auto removed = co_await own_copies::remove_placement(std::move(ctx), record.clip_id, record.from);
  // A refused removal becomes a text and not a command error, so the caller still stores the
  // transfer, marked as failed with this reason.
  if (!removed) co_return Out{fmt::format(fmt::runtime(kRemovalFailed), removed.error().text)};
  co_return Out{std::nullopt};
}

// Records the other PC's copy, for a move also removes this PC's, and closes the transfer record.
// The steps are separate library writes: an error part way ends the command, and what was stored
// before it stays.
ovist_runtime::Task<Result> confirm_step(OrchestratorServices& services, TransferState& transfer_state, pl::PeerLeg leg,
                                         std::optional<pl::Transfer> stored) {
  // The handler has already sent the send and receive legs elsewhere, so the step is read here
  // without a null check.
  const auto placement = leg.step.get<pl::PeerConfirm>()->placement;
  const auto* other = device_of(placement.location);
  if (!other || other->device_id == services.device_id || placement.state != pl::PlacementState::present)
    co_return std::unexpected(CommandError::bad_request("the confirmed copy must be a present copy on the other PC"));
  if (has_transfer(transfer_state, leg.clip_id)) co_return std::unexpected(commands::errors::transfer_running());
  auto read = co_await library::clips::get_clip(services.library, leg.clip_id);
  if (!read) co_return std::unexpected(commands::errors::from_library(read.error()));
  if (!*read) co_return std::unexpected(commands::errors::no_clip(leg.clip_id));
  // The other PC's copy is recorded before this PC's is removed, so the library already knows of
  // it when the removal checks for a last copy.
  auto recorded = co_await library::clips::record_placement(services.library, leg.clip_id, placement);
  if (!recorded) co_return std::unexpected(commands::errors::from_library(recorded.error()));
  if (*recorded) publish_event(services, DaemonEvent{DaemonEventKinds::ClipUpdated{std::move(**recorded)}});

  const auto now = ovist_protocol::now_ms();
  pl::PeerStage confirming{pl::PeerConfirming{}};
  // An existing record keeps its id, source, size and creation time; only the destination, state,
  // stage and update time change below. Without one, a record is built from the leg alone.
  pl::Transfer record = stored ? *stored : new_record(leg, leg.from, leg.to, leg.bytes, confirming, now);
  record.to = placement.location;
  // A plain copy is done as soon as the other PC's placement is recorded. A move becomes failed
  // when this PC's copy stays, although the file did arrive.
  pl::TransferState state{pl::TransferDone{}};
  if (leg.kind == pl::TransferKind::move) {
    auto dropped = co_await drop_own_copy(services, transfer_state, stored, record, placement);
    if (!dropped) co_return std::unexpected(std::move(dropped.error()));
    if (*dropped) state = pl::TransferState{pl::TransferFailed{std::move(**dropped)}};
  }
  record.state = std::move(state);
  record.peer = pl::PeerTransfer{pl::PeerRoute::relay, std::move(confirming)};
  record.updated_at = now;
  if (auto inserted = co_await library::transfers::insert_transfer(services.library, record); !inserted)
    co_return std::unexpected(commands::errors::from_library(inserted.error()));
  publish_event(services, DaemonEvent{DaemonEventKinds::TransferUpdated{record}});
  co_return record;
}

// True for a leg that is queued or running in memory. The stored state is not consulted, so a
// record left unfinished with nothing working on it gives false.
bool waits(const TransferState& transfer_state, const ovist_protocol::TransferId& id) {
  for (const auto& leg : transfer_state.waiting_peer_legs)
    if (leg.transfer.id == id) return true;
  return transfer_state.running_transfers.contains(id);
}

}  // namespace

// Answers a repeated command from the stored record where the step has already been taken, so the
// same leg can be sent again without starting its work twice. The checks that need only the leg
// come first, before the library is read.
ovist_runtime::Task<Result> handle_peer_transfer(Orchestrator& o, pl::PeerLeg leg) {
  const auto* from = device_of(leg.from);
  const auto* to = device_of(leg.to);
  if (!from || !to) co_return std::unexpected(CommandError::bad_request("a transfer between PCs goes from one PC to another"));
  if (from->device_id == to->device_id) co_return std::unexpected(CommandError::bad_request("a transfer between PCs needs two PCs"));
  const bool receive = leg.step.is<pl::PeerReceive>();
  // Send and confirm belong to the source PC, receive to the destination. For a transfer from A to
  // B, A accepts the send and the confirm, and B the receive.
  if ((receive ? to : from)->device_id != o.device_id)
    co_return std::unexpected(CommandError::bad_request("this part of the transfer belongs to the other PC"));

  auto read = co_await library::transfers::get_transfer(o.library, leg.transfer_id);
  if (!read) co_return std::unexpected(commands::errors::from_library(read.error()));
  std::optional<pl::Transfer> stored = std::move(*read);
  if (stored) {
    // A transfer id is tied to one clip; the same id with another clip is refused, so it cannot
    // overwrite the first clip's record.
    if (stored->clip_id != leg.clip_id) co_return std::unexpected(commands::errors::another_transfer(leg.transfer_id));
    if (waits(o, stored->id)) co_return std::move(*stored);
  }
  const bool done = stored && stored->state.is<pl::TransferDone>();
  if (leg.step.is<pl::PeerSend>()) {
    // Either condition implies a stored record, so the dereference is sound. A record that is
    // neither relayed, done nor waiting, such as a failed one, goes through the send again under
    // the same id.
    if (at_stage<pl::PeerRelayed>(stored) || done) co_return std::move(*stored);
    co_return co_await send_step(o, std::move(leg));
  }
  if (receive) {
    if (done) co_return std::move(*stored);
    co_return co_await receive_step(o, std::move(leg));
  }
  // Done alone is not enough here: the record must also be at the confirming stage, which shows
  // that this step closed it. A record that is done at another stage still has the confirmed copy
  // recorded.
  if (at_stage<pl::PeerConfirming>(stored) && done) co_return std::move(*stored);
  co_return co_await confirm_step(o, o, std::move(leg), std::move(stored));
}

}  // namespace ovist_recorder::orchestrator::peer
