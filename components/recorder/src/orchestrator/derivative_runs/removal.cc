// Removing the derivatives of purged footage: the owner's work, its cache entries and its folder.
#include "recorder/derivatives/strip_cache.h"
#include "runtime/log.h"
#include "orchestrator/derivative_runs/log_target.h"
#include "orchestrator/derivative_runs/runs.h"
#include "orchestrator/state.h"

namespace ovist_recorder::orchestrator::derivative_runs {
namespace {

namespace fs = std::filesystem;
namespace jobs = ovist_protocol::jobs;

}  // namespace

void remove(OrchestratorServices& services, ClipJobState& clip_jobs, DerivativeState& derivative_state,
            TransferState& transfer_state, jobs::DerivativeOwner owner, std::optional<fs::path> folder) {
  (void)forget_owner(derivative_state, owner);
  start_derivative(services, clip_jobs, derivative_state);
  if (const auto* session = owner.get<jobs::DerivativeOwner::Session>()) {
    services.strips->forget_session(session->session_id);
    derivative_state.poster_requested.erase(session->session_id);
  }
  if (!folder) return;
  remove_folder_once_unwritten(services, derivative_state, transfer_state, *folder, [dir = *folder](const std::string& err) {
    OVIST_LOG_WARN(kTarget, "cannot remove derivatives", {"dir", dir.string()}, {"err", err});
  });
}

}  // namespace ovist_recorder::orchestrator::derivative_runs
