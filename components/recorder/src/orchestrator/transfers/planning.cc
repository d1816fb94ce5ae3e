// Transfer planning: the repeated request, the completed places, the checks in order, the plan,
// and the start of the task.
#include "orchestrator/transfers/planning.h"

#include <fmt/format.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "protocol/status/daemon_event.h"
#include "recorder/commands/command_errors.h"
#include "recorder/derivatives/folders.h"
#include "recorder/fs/entry_status.h"
#include "recorder/fs/path_compare.h"
#include "recorder/library/clips.h"
#include "recorder/library/transfers.h"
#include "orchestrator/peer/scheduler.h"
#include "orchestrator/state.h"
#include "orchestrator/status.h"
#include "orchestrator/transfers/file_gate.h"
#include "orchestrator/transfers/transfer_task.h"
#include "orchestrator/volume_upkeep/record_volume.h"

namespace ovist_recorder::orchestrator::transfers {
namespace {

namespace pl = ovist_protocol::library;
using ovist_protocol::api::CommandError;
using ovist_protocol::status::DaemonEvent;
using ovist_protocol::status::DaemonEventKinds;
using Result = std::expected<pl::Transfer, CommandError>;

constexpr std::string_view kOneCopy = "this PC keeps one copy of a clip; move it to the other volume instead";
constexpr std::string_view kPeerLegs =
    "the cloud runs transfers between PCs and sends each PC its part as peerTransfer";
constexpr std::string_view kNeither = "this PC is neither the source nor the target; ask the cloud";

const pl::DeviceLocation* device_of(const pl::PlacementLocation& at) { return at.get<pl::DeviceLocation>(); }

// A requested location against a stored one: a request without a volume matches any volume of
// its device, not the other way round.
bool matches(const pl::PlacementLocation& requested, const pl::PlacementLocation& stored) {
  const auto* r = device_of(requested);
  const auto* s = device_of(stored);
  if (!r || !s) return !r && !s;
  return r->device_id == s->device_id && (!r->volume_id || r->volume_id == s->volume_id);
}

bool same_place(const pl::PlacementLocation& a, const pl::PlacementLocation& b) {
  const auto* x = device_of(a);
  const auto* y = device_of(b);
  if (!x || !y) return !x && !y;
  return x->device_id == y->device_id && x->volume_id == y->volume_id;
}

// The plan for the completed places, or the refusal.
std::expected<TransferPlan, CommandError> choose_plan(const OrchestratorServices& services, const pl::Clip& clip,
                                                      const pl::PlacementLocation& from,
                                                      const pl::PlacementLocation& to, pl::TransferKind kind) {
  const bool from_here = volume_upkeep::on_device(from, services.device_id);
  const bool to_here = volume_upkeep::on_device(to, services.device_id);
  const bool to_cloud = !device_of(to);
  if (from_here) {
    if (to_here) {
      if (kind == pl::TransferKind::copy) return std::unexpected(CommandError::bad_request(std::string(kOneCopy)));
      return TransferPlan::local_move;
    }
    if (to_cloud) return TransferPlan::upload;
    return std::unexpected(CommandError::bad_request(std::string(kPeerLegs)));
  }
  if (device_of(from)) {
    if (to_cloud) return std::unexpected(CommandError::unavailable(std::string(kNeither)));
    return std::unexpected(CommandError::bad_request(std::string(kPeerLegs)));
  }
  if (!to_here) return std::unexpected(CommandError::unavailable(std::string(kNeither)));
  for (const auto& p : clip.placements)
    if (volume_upkeep::on_device(p.location, services.device_id) && p.state != pl::PlacementState::failed)
      return std::unexpected(commands::errors::copy_on_this_pc(p.location));
  return TransferPlan::download;
}

// Whether something stands at `p`; unsure counts as yes. Blocking.
bool stands(ovist_runtime::files::FileOps& files, const std::filesystem::path& p) {
  auto there = fs::entry_status(files, p);
  if (there) return true;
  // A file where a folder of the path should be leaves nothing standing there: the copy meets it.
  return there.error().kind != ovist_runtime::files::IoError::Kind::not_found && there.error().os_error != ENOTDIR;
}

// The final name on the target volume of a thumbnail file or derivative folder the clip has to
// copy, when something already stands at it: a file or folder found there is not proven to be
// this transfer's (a user's copy, another recorder's) and stays, so the move is refused before
// the video is copied only to find it there. What a move of this PC put there it removes itself
// when it fails or is cancelled, and the start removes by the move's stored row what a restart
// left of it, so none of its own keeps a later move out. Unsure counts as taken. Blocking.
std::optional<std::filesystem::path> taken_target(ovist_runtime::files::FileOps& files,
                                                  const std::optional<std::filesystem::path>& thumbnail,
                                                  const std::optional<std::filesystem::path>& derivatives,
                                                  const std::filesystem::path& target_root,
                                                  const ovist_protocol::ClipId& clip) {
  std::error_code ec;
  if (thumbnail && thumbnail->has_filename() && !fs::lies_under(*thumbnail, target_root) &&
      // direct look: following a link, as the copy's own look at the thumbnail does (copy_local.cc), so
      // that what this checks is what the copy then makes.
      std::filesystem::is_regular_file(*thumbnail, ec)) {
    const auto target = target_root / "thumbnails" / thumbnail->filename();
    if (stands(files, target)) return target;
  }
  if (derivatives && fs::is_folder(files, *derivatives)) {
    const auto target = derivatives::clip_folder(target_root, clip);
    if (stands(files, target)) return target;
  }
  return std::nullopt;
}

}  // namespace

TransferContext context(OrchestratorServices& services, TransferState& transfer_state) {
  TransferContext ctx{services.library, services.events.sender(), services.device_id, services.files};
  for (const auto& [id, entry] : transfer_state.running_transfers) ctx.transferring.insert(entry.transfer.clip_id);
  if (auto client = peer::cloud_client(services)) ctx.cloud = std::move(*client);
  ctx.blocking = services.blocking;
  ctx.removals = transfer_state.removals_under_way;
  return ctx;
}

ovist_runtime::Task<Result> start(Orchestrator& o, StartRequest request) {
  if (request.transfer_id) {
    auto stored = co_await library::transfers::get_transfer(o.library, *request.transfer_id);
    if (!stored) co_return std::unexpected(commands::errors::from_library(stored.error()));
    if (*stored) {
      if ((*stored)->clip_id == request.clip_id && matches(request.from, (*stored)->from) &&
          matches(request.to, (*stored)->to))
        co_return std::move(**stored);
      co_return std::unexpected(commands::errors::another_transfer(*request.transfer_id));
    }
  }

  auto read = co_await library::clips::get_clip(o.library, request.clip_id);
  if (!read) co_return std::unexpected(commands::errors::from_library(read.error()));
  if (!*read) co_return std::unexpected(commands::errors::no_clip(request.clip_id));
  const library::clips::ClipRow row = std::move(**read);
  const pl::Clip& clip = row.clip;

  const auto from = volume_upkeep::local_placement(o, o, o, clip, request.from, false);
  const auto to = volume_upkeep::local_placement(o, o, o, clip, request.to, true);
  if (same_place(from, to)) co_return std::unexpected(CommandError::bad_request("source and target are the same location"));
  if (!clip.state.is<pl::ClipReady>()) co_return std::unexpected(commands::errors::clip_not_ready());
  const auto* source = pl::find_placement(clip, from);
  if (!source || source->state != pl::PlacementState::present) co_return std::unexpected(commands::errors::no_copy_to_read(from));
  const pl::MediaPlacement source_copy = *source;
  if (const auto* target = pl::find_placement(clip, to); target && target->state != pl::PlacementState::failed)
    co_return std::unexpected(CommandError::conflict(fmt::format("the clip already has a copy at {}", to.to_key())));
  for (const auto& [id, entry] : o.running_transfers)
    if (entry.transfer.clip_id == clip.id) co_return std::unexpected(commands::errors::transfer_running());
  std::erase_if(o.stopping_transfers, [](const auto& s) { return s.second.cleanup.is_finished(); });
  for (const auto& [id, s] : o.stopping_transfers)
    if (s.clip == clip.id) co_return std::unexpected(commands::errors::transfer_running());

  auto plan = choose_plan(o, clip, from, to, request.kind);
  if (!plan) co_return std::unexpected(std::move(plan.error()));
  if (*plan != TransferPlan::download)
    if (const auto* d = device_of(from); d && d->volume_id && !volume_upkeep::volume_is_online(o.volume_statuses, *d->volume_id))
      co_return std::unexpected(commands::errors::source_volume_offline(*d->volume_id));
  std::filesystem::path target_root;
  if (*plan != TransferPlan::upload) {
    if (const auto* d = device_of(to); d && d->volume_id) {
      auto root = volume_upkeep::volume_root(o.volume_statuses, *d->volume_id);
      if (!root) co_return std::unexpected(commands::errors::volume_offline(*d->volume_id));
      target_root = std::move(*root);
    } else {
      target_root = volume_upkeep::record_volume_root(o, o, o);
    }
  }
  std::optional<std::filesystem::path> old_derivatives;
  if (row.file) old_derivatives = derivatives::clip_folder_of_file(*row.file, clip.id);
  if (*plan == TransferPlan::local_move) {
    auto look = [files = o.files, thumbnail = row.thumbnail, old_derivatives, target_root, clip = clip.id] {
      return taken_target(*files, thumbnail, old_derivatives, target_root, clip);
    };
    std::optional<std::filesystem::path> taken;
    if (o.blocking) {
      auto handle = o.blocking->spawn(std::move(look));
      auto joined = co_await handle.join();
      if (!joined) co_return std::unexpected(CommandError::unavailable(joined.error().message()));
      taken = std::move(*joined);
    } else {
      taken = look();
    }
    if (taken) co_return std::unexpected(CommandError::conflict(fmt::format("{} already exists", taken->string())));
  }
  std::optional<cloud::client::CloudClient> cloud_client;
  if (*plan != TransferPlan::local_move) {
    auto client = peer::cloud_client(o);
    if (!client) co_return std::unexpected(std::move(client.error()));
    cloud_client = std::move(*client);
  }

  const auto now = ovist_protocol::now_ms();
  pl::Transfer transfer;
  transfer.id = request.transfer_id ? *request.transfer_id : ovist_protocol::TransferId::generate();
  transfer.clip_id = clip.id;
  transfer.kind = request.kind;
  transfer.from = from;
  transfer.to = to;
  transfer.state = pl::TransferState{pl::TransferQueued{}};
  transfer.bytes = source_copy.bytes;
  transfer.created_at = now;
  transfer.updated_at = now;
  if (auto stored = co_await library::transfers::insert_transfer(o.library, transfer); !stored)
    co_return std::unexpected(commands::errors::from_library(stored.error()));

  pl::MediaPlacement copying;
  copying.location = to;
  copying.state = pl::PlacementState::copying;
  copying.bytes = source_copy.bytes;
  copying.checksum = source_copy.checksum;
  copying.updated_at = now;
  // A move between this PC's volumes is on the disk, its transfer row with it, before the copy
  // writes anything: the start-up settles by it what a power cut left.
  auto placed = co_await library::clips::set_placement(o.library, clip.id, std::move(copying));
  if (!placed) {
    // The row would stay queued without a task until the next start; it fails now instead.
    auto refusal = commands::errors::from_library(placed.error());
    pl::TransferState failed{pl::TransferFailed{placed.error().message()}};
    co_await persist_state(context(o, o), transfer, std::move(failed));
    co_return std::unexpected(std::move(refusal));
  }
  if (*placed) publish_event(o, DaemonEvent{DaemonEventKinds::ClipUpdated{std::move(**placed)}});
  publish_event(o, DaemonEvent{DaemonEventKinds::TransferUpdated{transfer}});

  auto gate = std::make_shared<FileGate>(o.files);
  const std::filesystem::path target_folder = target_root / "clips";
  TaskInput input{.transfer = transfer,
                  .plan = *plan,
                  .file = row.file,
                  .thumbnail = row.thumbnail,
                  .source = source_copy,
                  .target_folder = target_folder,
                  .target_root = target_root,
                  .cloud = std::move(cloud_client),
                  .inbox = o.inbox,
                  .old_derivatives = old_derivatives,
                  .pool = o.blocking,
                  .files = gate,
                  .disk = o.disk_space,
                  .reserve = o.config.min_free_bytes,
                  .cloud_side = *plan == TransferPlan::local_move ? nullptr : o.cloud_link};
  auto task = ovist_runtime::spawn(o.executor, copy_via_cloud(std::move(input)));
  RunningTransfer entry;
  entry.transfer = transfer;
  entry.task = std::move(task);
  entry.gate = std::move(gate);
  // Only a copy between this PC's volumes leaves files for a cancel to remove; a download
  // removes its own part file when it is stopped.
  if (*plan == TransferPlan::local_move) entry.target_root = target_root;
  o.running_transfers.insert_or_assign(transfer.id, std::move(entry));
  co_return transfer;
}

}  // namespace ovist_recorder::orchestrator::transfers
