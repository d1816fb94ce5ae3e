// Deleting an unwanted file, logging any failure but a missing file.
#include "orchestrator/removals/remove_file.h"

#include <cerrno>
#include <cstring>
#include <optional>

#include <unistd.h>

#include "runtime/log.h"
#include "runtime/select.h"
#include "runtime/time.h"
#include "orchestrator/state.h"

namespace ovist_recorder::orchestrator::removals {
namespace {

// One target for the file removals of every family, whichever asks for them.
constexpr std::string_view kRemoveFileTarget = "ovist_recorder::orchestrator::capture";

}  // namespace

void remove_file(ovist_runtime::files::FileOps& ops, const std::filesystem::path& path) {
  auto removed = ops.remove(path);
  if (removed || removed.error().kind == ovist_runtime::files::IoError::Kind::not_found) return;
  OVIST_LOG_WARN(kRemoveFileTarget, "cannot remove file", {"path", path.string()}, {"err", removed.error().message});
}

ovist_runtime::Task<void> remove_on_pool(ovist_runtime::BlockingPool& pool, std::shared_ptr<RemovalsUnderWay> under_way,
                                         std::filesystem::path path, std::function<void()> remove, std::uint64_t bytes) {
  std::optional<RemovalsUnderWay::Ticket> ticket;
  // Entered before the spawn, so the removal counts as under way while it still waits for a pool
  // thread.
  if (under_way) ticket.emplace(RemovalsUnderWay::enter(under_way, std::move(path), bytes));
  // The job owns the ticket, not this coroutine: when the wait below gives up after 50 ms, the
  // entry stays until the pool destroys the job, run or not.
  auto job = [ticket = std::move(ticket), remove = std::move(remove)] { remove(); };
  auto handle = pool.spawn(std::move(job));
  (void)co_await ovist_runtime::select(handle.join(), ovist_runtime::time::sleep(kRemovalWait));
}

ovist_runtime::Task<void> remove_files_synced(OrchestratorServices& services, TransferState& transfer_state,
                                              std::vector<std::filesystem::path> paths) {
  if (paths.empty()) co_return;
  // `paths` is copied into the job, because the tickets below are still made from it and the job
  // may outlive this coroutine.
  auto remove = [files = services.files, paths] {
    for (const auto& path : paths) {
      auto removed = files->remove(path);
      // A file already gone needs no folder sync and no warning; the loop goes on to the next
      // path.
      if (!removed && removed.error().kind == ovist_runtime::files::IoError::Kind::not_found) continue;
      if (removed) removed = files->sync_directory(path.parent_path());
      // Reached by a failed removal and by a failed sync alike, since `removed` holds whichever
      // came last. Neither stops the loop, and the caller is not told.
      if (!removed)
        OVIST_LOG_WARN(kRemoveFileTarget, "cannot remove file", {"path", path.string()}, {"err", removed.error().message});
    }
  };
  if (!services.blocking) {
    remove();
    co_return;
  }
  std::vector<RemovalsUnderWay::Ticket> tickets;
  // One entry per file, with 0 for the unknown size. The job holds all the tickets, so with three
  // files the first still counts as under way until the third has been dealt with.
  for (const auto& path : paths) tickets.push_back(RemovalsUnderWay::enter(transfer_state.removals_under_way, path, 0));
  auto job = [tickets = std::move(tickets), remove = std::move(remove)] { remove(); };
  auto handle = services.blocking->spawn(std::move(job));
  (void)co_await ovist_runtime::select(handle.join(), ovist_runtime::time::sleep(kSyncedRemovalWait));
}

ovist_runtime::Task<void> remove_file(OrchestratorServices& services, TransferState& transfer_state,
                                      std::filesystem::path path, std::uint64_t bytes) {
  if (!services.blocking) {
    remove_file(*services.files, path);
    co_return;
  }
  // Calls the plain overload, which logs its own failure. The captured `files` pointer keeps the
  // file seam alive should the removal outlast the wait.
  std::function<void()> remove = [files = services.files, path] { remove_file(*files, path); };
  co_await remove_on_pool(*services.blocking, transfer_state.removals_under_way, path, std::move(remove), bytes);
}

}  // namespace ovist_recorder::orchestrator::removals
