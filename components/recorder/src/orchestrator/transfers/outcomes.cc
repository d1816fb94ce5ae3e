// Transfer outcomes: by outcome for transfers of this PC and for peer legs; and the progress.
#include "orchestrator/transfers/outcomes.h"

#include "protocol/status/daemon_event.h"
#include "recorder/derivatives/folders.h"
#include "recorder/fs/path_compare.h"
#include "recorder/fs/verified_copy.h"
#include "recorder/library/clips.h"
#include "recorder/library/transfers.h"
#include "runtime/log.h"
#include "orchestrator/derivative_runs/runs.h"
#include "orchestrator/removals/removals.h"
#include "orchestrator/removals/remove_file.h"
#include "orchestrator/state.h"
#include "orchestrator/status.h"
#include "orchestrator/transfers/bookkeeping.h"
#include "orchestrator/transfers/log_target.h"
#include "orchestrator/transfers/planning.h"

namespace ovist_recorder::orchestrator::transfers {
namespace {

namespace pl = ovist_protocol::library;
using ovist_protocol::status::DaemonEvent;
using ovist_protocol::status::DaemonEventKinds;

constexpr std::string_view kPeerTarget = "ovist_recorder::orchestrator::peer";

pl::TransferState failed_state(std::string message) { return pl::TransferState{pl::TransferFailed{std::move(message)}}; }

// Ends the transfer (or, for a peer part, the leg) as failed: its `copying` target goes.
ovist_runtime::Task<void> fail(OrchestratorServices& services, TransferState& transfer_state, pl::Transfer& t,
                               std::string message) {
  if (t.peer)
    OVIST_LOG_WARN(kPeerTarget, "transfer leg failed", {"transfer_id", t.id.to_string()}, {"error", message});
  else
    OVIST_LOG_WARN(kTarget, "transfer failed", {"transfer_id", t.id.to_string()}, {"error", message});
  const auto ctx = context(services, transfer_state);
  co_await drop_placement(ctx, t);
  auto state = failed_state(std::move(message));
  co_await persist_state(ctx, t, std::move(state));
}

// The moved copy is not kept: the new video, then its thumbnail and derivative copies.
ovist_runtime::Task<void> discard(OrchestratorServices& services, TransferState& transfer_state,
                                  const outcomes::Moved& moved) {
  co_await removals::remove_file(services, transfer_state, moved.file);
  co_await ::ovist_recorder::fs::remove_partial_copies(*services.blocking, services.files, moved.leftovers);
}

// What an outcome nobody waits for leaves on disk goes.
ovist_runtime::Task<void> clean_up_unwanted(OrchestratorServices& services, TransferState& transfer_state,
                                            const TransferOutcome& outcome) {
  if (const auto* d = std::get_if<outcomes::Downloaded>(&outcome))
    co_await removals::remove_file(services, transfer_state, d->file);
  if (const auto* r = std::get_if<outcomes::Received>(&outcome))
    co_await removals::remove_file(services, transfer_state, r->path);
  if (const auto* m = std::get_if<outcomes::Moved>(&outcome)) co_await discard(services, transfer_state, *m);
}

pl::MediaPlacement present_at(const pl::Transfer& t, std::uint64_t bytes, std::optional<std::string> checksum) {
  return pl::MediaPlacement{t.to, pl::PlacementState::present, bytes, std::move(checksum), ovist_protocol::now_ms()};
}

// The target copy is in place and recorded: a move's source goes, then the final state.
ovist_runtime::Task<void> finish(OrchestratorServices& services, TransferState& transfer_state, pl::Transfer& t,
                                 std::optional<pl::Clip> updated) {
  if (updated) publish_event(services, DaemonEvent{DaemonEventKinds::ClipUpdated{std::move(*updated)}});
  if (t.kind == pl::TransferKind::move) {
    auto ctx = context(services, transfer_state);
    auto removed = co_await finish_move(std::move(ctx), t);
    if (!removed) {
      co_await fail(services, transfer_state, t, std::move(removed.error()));
      co_return;
    }
  }
  pl::TransferState done{pl::TransferDone{}};
  auto ctx = context(services, transfer_state);
  co_await persist_state(std::move(ctx), t, std::move(done));
}

ovist_runtime::Task<void> place_and_finish(OrchestratorServices& services, TransferState& transfer_state,
                                           pl::Transfer& t, std::uint64_t bytes, std::optional<std::string> checksum) {
  auto present = present_at(t, bytes, std::move(checksum));
  auto placed = co_await library::clips::set_placement(services.library, t.clip_id, std::move(present));
  if (!placed) {
    co_await fail(services, transfer_state, t, placed.error().message());
    co_return;
  }
  co_await finish(services, transfer_state, t, std::move(*placed));
}

ovist_runtime::Task<void> downloaded(OrchestratorServices& services, TransferState& transfer_state, pl::Transfer& t,
                                     outcomes::Downloaded d) {
  auto read = co_await library::clips::get_clip(services.library, t.clip_id);
  if (!read) {
    co_await fail(services, transfer_state, t, read.error().message());
    co_return;
  }
  const std::optional<std::filesystem::path> before = *read ? (*read)->file : std::nullopt;
  // The clip's file and its present copy here in one synced write: the download is told done,
  // and a file it replaces goes, only once the row naming it is on the disk.
  auto present = present_at(t, d.bytes, std::move(d.checksum));
  auto placed = co_await library::clips::switch_to_copy(services.library, t.clip_id, d.file, std::nullopt, std::move(present));
  if (!placed || !*placed) {
    std::string why = placed ? std::string("the clip was deleted while it downloaded") : placed.error().message();
    co_await removals::remove_file(services, transfer_state, d.file);
    co_await fail(services, transfer_state, t, std::move(why));
    co_return;
  }
  if (before && !::ovist_recorder::fs::path_eq(*before, d.file))
    co_await removals::remove_file(services, transfer_state, *before);
  co_await finish(services, transfer_state, t, std::move(*placed));
}

// A local move: the clip switches to the copy and the target placement becomes present, in one
// synced write, before anything of the old copy goes, so a failure or a power cut on the way
// leaves one whole, recorded copy.
ovist_runtime::Task<void> moved(Orchestrator& o, pl::Transfer& t, outcomes::Moved m) {
  auto read = co_await library::clips::get_clip(o.library, t.clip_id);
  if (!read || !*read) {
    std::string why = read ? std::string("the clip was deleted while it moved") : read.error().message();
    co_await discard(o, o, m);
    co_await fail(o, o, t, std::move(why));
    co_return;
  }
  const library::clips::ClipRow row = std::move(**read);
  // One write, on the disk before the old copy's first file goes: a power cut after that finds
  // the library naming the new copy.
  auto present = present_at(t, m.bytes, m.checksum);
  auto placed = co_await library::clips::switch_to_copy(o.library, t.clip_id, m.file, m.thumbnail, std::move(present));
  if (!placed || !*placed) {
    std::string why = placed ? std::string("the clip was deleted while it moved") : placed.error().message();
    co_await discard(o, o, m);
    co_await fail(o, o, t, std::move(why));
    co_return;
  }

  // The old copy goes for good before the move is stored done: a power cut after that leaves no
  // copy the start would no longer look for.
  std::vector<std::filesystem::path> old_copy;
  if (m.old_file && !::ovist_recorder::fs::path_eq(*m.old_file, m.file)) old_copy.push_back(*m.old_file);
  if (m.old_thumbnail && m.thumbnail && !::ovist_recorder::fs::path_eq(*m.old_thumbnail, *m.thumbnail))
    old_copy.push_back(*m.old_thumbnail);
  co_await removals::remove_files_synced(o, o, std::move(old_copy));
  // The clip's derivative work is dropped first: a run still writing into the old folder holds
  // its removal until it has ended.
  derivative_runs::after_clip_change(o, o, o, row.clip, m.file);
  if (row.file) {
    const auto old = derivatives::clip_folder_of_file(*row.file, t.clip_id);
    const auto now = derivatives::clip_folder_of_file(m.file, t.clip_id);
    if (old && !(now && ::ovist_recorder::fs::path_eq(*old, *now)))
      derivative_runs::remove_folder_once_unwritten(o, o, o, *old, [clip = t.clip_id](const std::string& err) {
        OVIST_LOG_WARN(kTarget, "cannot remove the old derivatives folder", {"clip_id", clip.to_string()}, {"err", err});
      });
  }
  co_await finish(o, o, t, std::move(*placed));
}

ovist_runtime::Task<void> apply(Orchestrator& o, pl::Transfer& t, TransferOutcome outcome) {
  if (auto* f = std::get_if<outcomes::Failed>(&outcome)) {
    co_await fail(o, o, t, std::move(f->message));
  } else if (std::holds_alternative<outcomes::Sent>(outcome) || std::holds_alternative<outcomes::Received>(outcome)) {
    std::string why = "a transfer between PCs finished as a local transfer";
    co_await fail(o, o, t, std::move(why));
  } else if (auto* u = std::get_if<outcomes::Uploaded>(&outcome)) {
    co_await place_and_finish(o, o, t, u->bytes, std::move(u->checksum));
  } else if (auto* d = std::get_if<outcomes::Downloaded>(&outcome)) {
    co_await downloaded(o, o, t, std::move(*d));
  } else {
    co_await moved(o, t, std::move(std::get<outcomes::Moved>(outcome)));
  }
}

ovist_runtime::Task<void> received(OrchestratorServices& services, TransferState& transfer_state, pl::Transfer& t,
                                   outcomes::Received r) {
  if (auto set = co_await library::clips::set_clip_file(services.library, t.clip_id, r.path); !set) {
    co_await removals::remove_file(services, transfer_state, r.path);
    co_await fail(services, transfer_state, t, set.error().message());
    co_return;
  }
  auto present = present_at(t, r.bytes, r.sha256);
  auto placed = co_await library::clips::set_placement(services.library, t.clip_id, std::move(present));
  if (!placed) {
    co_await fail(services, transfer_state, t, placed.error().message());
    co_return;
  }
  if (*placed) publish_event(services, DaemonEvent{DaemonEventKinds::ClipUpdated{std::move(**placed)}});
  pl::TransferState done{pl::TransferDone{}};
  auto ctx = context(services, transfer_state);
  co_await persist_state(std::move(ctx), t, std::move(done));
}

ovist_runtime::Task<void> apply_leg(OrchestratorServices& services, TransferState& transfer_state, pl::Transfer& t,
                                    TransferOutcome outcome) {
  if (auto* f = std::get_if<outcomes::Failed>(&outcome)) {
    co_await fail(services, transfer_state, t, std::move(f->message));
  } else if (auto* s = std::get_if<outcomes::Sent>(&outcome)) {
    t.state = pl::TransferState{pl::TransferQueued{}};
    t.peer->stage = pl::PeerStage{pl::PeerRelayed{s->expires_at}};
    t.updated_at = ovist_protocol::now_ms();
    auto stored =
        co_await library::transfers::set_transfer_peer_state(services.library, t.id, t.state, t.peer, t.updated_at);
    if (!stored)
      OVIST_LOG_ERROR(kPeerTarget, "cannot persist transfer state", {"transfer_id", t.id.to_string()},
                      {"err", stored.error().message()});
    publish_event(services, DaemonEvent{DaemonEventKinds::TransferUpdated{t}});
  } else if (auto* r = std::get_if<outcomes::Received>(&outcome)) {
    co_await received(services, transfer_state, t, std::move(*r));
  } else {
    std::string why = "unexpected outcome of a transfer between PCs";
    co_await fail(services, transfer_state, t, std::move(why));
  }
}

}  // namespace

ovist_runtime::Task<void> run(Orchestrator& o, ovist_protocol::TransferId id, TransferOutcome outcome) {
  auto node = o.running_transfers.extract(id);
  if (node.empty()) {
    co_await clean_up_unwanted(o, o, outcome);
    co_return;
  }
  // The task has ended; its handle goes with the entry.
  RunningTransfer entry = std::move(node.mapped());
  if (entry.transfer.peer)
    co_await apply_leg(o, o, entry.transfer, std::move(outcome));
  else co_await apply(o, entry.transfer, std::move(outcome));
}

ovist_runtime::Task<void> on_progress(OrchestratorServices& services, TransferState& transfer_state,
                                      messages::TransferProgress progress) {
  auto it = transfer_state.running_transfers.find(progress.transfer_id);
  if (it == transfer_state.running_transfers.end()) co_return;
  auto& entry = it->second;
  const auto running = pl::running_after(progress.bytes_done, entry.transfer.bytes);
  if (running.progress < 1.0f && running.progress - entry.last_progress < 0.05f) co_return;
  entry.last_progress = running.progress;
  entry.transfer.state = pl::TransferState{running};
  entry.transfer.updated_at = ovist_protocol::now_ms();
  const pl::Transfer now = entry.transfer;
  auto stored = co_await library::transfers::set_transfer_state(services.library, now.id, now.state, now.updated_at,
                                                                library::Commit::unsynced_figure);
  if (!stored)
    OVIST_LOG_WARN(kTarget, "cannot persist transfer progress", {"transfer_id", now.id.to_string()},
                   {"err", stored.error().message()});
  publish_event(services, DaemonEvent{DaemonEventKinds::TransferUpdated{now}});
}

}  // namespace ovist_recorder::orchestrator::transfers
