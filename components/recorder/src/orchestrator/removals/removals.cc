// The folder removal handed to the blocking pool.
#include "orchestrator/removals/removals.h"

#include <fmt/format.h>

#include "recorder/fs/remove_path.h"
#include "orchestrator/state.h"

namespace ovist_recorder::orchestrator::removals {

void remove_folder_later(OrchestratorServices& services, TransferState& transfer_state, std::filesystem::path path,
                         std::function<void(const std::string&)> on_failure, std::optional<std::filesystem::path> first) {
  auto remove = [files = services.files, path, on_failure = std::move(on_failure), first = std::move(first)] {
    if (first) {
      auto gone = files->remove(*first);
      if (gone || gone.error().kind == ovist_runtime::files::IoError::Kind::not_found)
        gone = files->sync_directory(first->parent_path());
      // Not on the disk: the rest stays, so nothing is left that the file would have named.
      if (!gone && gone.error().kind != ovist_runtime::files::IoError::Kind::not_found) {
        if (on_failure) on_failure(fmt::format("cannot remove {}: {}", first->string(), gone.error().message));
        return;
      }
    }
    auto gone = fs::remove_path_now(*files, path);
    if (!gone && on_failure) on_failure(gone.error());
  };
  if (!services.blocking) {
    remove();
    return;
  }
  auto job = [ticket = RemovalsUnderWay::enter(transfer_state.removals_under_way, path), remove = std::move(remove)] {
    remove();
  };
  // Detached: the removal ends on its own; its ticket goes with the job.
  (void)services.blocking->spawn(std::move(job));
}

}  // namespace ovist_recorder::orchestrator::removals
