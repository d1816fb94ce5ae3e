// Removing the derivatives of purged footage: the owner's work, its cache entries and its folder.
#include <system_error>

#include "recorder/derivatives/strip_cache.h"
#include "recorder/orchestrator/derivatives.h"
#include "runtime/log.h"
#include "orchestrator/derivatives/log_target.h"

namespace ovist_recorder::orchestrator::derivative_runs {
namespace {

namespace fs = std::filesystem;
namespace jobs = ovist_protocol::jobs;

}  // namespace

// Work is forgotten first so that no queued job of this owner can start any more, and the next
// owner's job is started before the folder is deleted, so it need not wait for that.
ovist_runtime::Task<void> remove(OrchestratorServices& services, ClipJobState& clip_jobs,
                                 DerivativeState& derivative_state, jobs::DerivativeOwner owner,
                                 std::optional<fs::path> folder) {
  (void)forget_owner(derivative_state, owner);
  start_derivative(services, clip_jobs, derivative_state);
  if (const auto* session = owner.get<jobs::DerivativeOwner::Session>()) {
    services.strips->forget_session(session->session_id);
    // With the mark gone, queue_poster would accept a poster for this session again.
    derivative_state.poster_requested.erase(session->session_id);
  }
  // Without a folder the call ends here, with queues and cache already cleared.
  if (!folder) co_return;
  // remove_all gives no error for a folder that is not there.
  auto purge = [dir = *folder]() -> std::error_code {
    std::error_code ec;
    fs::remove_all(dir, ec);
    return ec;
  };
  std::error_code ec;
  if (services.blocking) {
    auto handle = services.blocking->spawn(std::move(purge));
    auto joined = co_await handle.join();
    // A purge that could not be joined is reported as canceled, so it ends in the same warning as
    // a failed deletion.
    ec = joined ? *joined : std::make_error_code(std::errc::operation_canceled);
  } else {
    ec = purge();
  }
  if (ec && ec != std::errc::no_such_file_or_directory)
    OVIST_LOG_WARN(kTarget, "cannot remove derivatives", {"dir", folder->string()}, {"err", ec.message()});
}

}  // namespace ovist_recorder::orchestrator::derivative_runs
