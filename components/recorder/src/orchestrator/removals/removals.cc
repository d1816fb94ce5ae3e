// The folder removal handed to the blocking pool.
#include "orchestrator/removals/removals.h"

#include <fmt/format.h>

#include <system_error>
#include <vector>

#include "recorder/fs/entry_status.h"
#include "recorder/fs/remove_path.h"
#include "orchestrator/state.h"

namespace ovist_recorder::orchestrator::removals {

void remove_folder_later(OrchestratorServices& services, TransferState& transfer_state, std::filesystem::path path,
                         std::function<void(const std::string&)> on_failure, std::optional<std::filesystem::path> first,
                         std::optional<std::filesystem::path> last) {
  auto remove = [files = services.files, path, on_failure = std::move(on_failure), first = std::move(first),
                 last = std::move(last)] {
    // A link in a folder of ours points elsewhere: neither it nor what it points to is removed.
    if (auto there = fs::entry_status(*files, path); !there && fs::is_link_refusal(there.error(), path)) {
      if (on_failure) on_failure(fmt::format("{} is a link; it is left as it is", path.string()));
      return;
    }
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
    if (last) {
      std::vector<std::filesystem::path> rest;
      std::error_code ec;
      for (std::filesystem::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename() != last->filename()) rest.push_back(it->path());
      for (const auto& entry : rest) {
        if (fs::is_folder(*files, entry)) {
          if (auto gone = fs::remove_path_now(*files, entry); !gone) {
            if (on_failure) on_failure(gone.error());
            return;
          }
        } else if (auto gone = files->remove(entry);
                   !gone && gone.error().kind != ovist_runtime::files::IoError::Kind::not_found) {
          if (on_failure) on_failure(fmt::format("cannot remove {}: {}", entry.string(), gone.error().message));
          return;
        }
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
