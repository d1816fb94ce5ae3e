// The transfer task: the route by its plan (the local copy turned into a move's outcome, the
// upload, the download), and the one report at its end.
#include "orchestrator/transfers/transfer_task.h"

#include "orchestrator/transfers/copy_local.h"
#include "orchestrator/transfers/download_route.h"
#include "orchestrator/transfers/upload_route.h"

namespace ovist_recorder::orchestrator::transfers {
namespace {

// `in` is a reference into the frame of `copy_via_cloud`, which stays suspended until this
// returns. Its fields are copied, not moved, because `in.file` and the transfer id are read again
// after the copy.
ovist_runtime::Task<TransferOutcome> local_move(TaskInput& in) {
  CopyInput copy{.transfer = in.transfer.id,
                 .clip = in.transfer.clip_id,
                 .file = in.file,
                 .known_checksum = in.source.checksum,
                 .thumbnail = in.thumbnail,
                 .derivatives = in.old_derivatives,
                 .target_folder = in.target_folder,
                 .target_root = in.target_root,
                 .progress = in.inbox,
                 .pool = in.pool,
                 .files = in.files};
  auto copied = co_await copy_local(std::move(copy));
  // A failure goes on unchanged; past this line `std::get` would throw on anything but `Copied`.
  if (auto* failed = std::get_if<outcomes::Failed>(&copied)) co_return std::move(*failed);
  auto& done = std::get<Copied>(copied);
  outcomes::Moved moved;
  moved.file = std::move(done.file);
  // Nothing is deleted here: the old paths travel with the outcome, and the source goes when the
  // orchestrator applies it.
  moved.old_file = in.file;
  moved.bytes = done.bytes;
  moved.checksum = std::move(done.sha256);
  // Without a copied thumbnail, the new path, the old path and the first leftover all stay unset.
  if (done.thumbnail) {
    moved.thumbnail = done.thumbnail->to;
    moved.old_thumbnail = done.thumbnail->from;
    moved.leftovers.first = done.thumbnail->to;
  }
  if (done.derivatives) moved.leftovers.second = done.derivatives->to;
  co_return moved;
}

}  // namespace

// Taken by value so that the input lives in the coroutine's own frame, since `start` returns while
// the copy still runs.
ovist_runtime::Task<void> copy_via_cloud(TaskInput in) {
  TransferOutcome outcome;
  switch (in.plan) {
    case TransferPlan::local_move:
      outcome = co_await local_move(in);
      break;
    case TransferPlan::upload:
      outcome = co_await upload_to_cloud(in);
      break;
    case TransferPlan::download:
      outcome = co_await download_from_cloud(in);
      break;
  }
  OrchestratorMessage done{messages::TransferDone{in.transfer.id, std::move(outcome)}};
  (void)co_await in.inbox.send(std::move(done));
}

}  // namespace ovist_recorder::orchestrator::transfers
