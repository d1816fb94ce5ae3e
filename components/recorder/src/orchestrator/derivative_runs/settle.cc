// Settling a session's derivative uploads once nothing more will be made for it.
#include "recorder/library/derivative_uploads.h"
#include "runtime/log.h"
#include "orchestrator/capture/slot.h"
#include "orchestrator/derivative_runs/log_target.h"
#include "orchestrator/derivative_runs/runs.h"

namespace ovist_recorder::orchestrator::derivative_runs {
namespace {

namespace jobs = ovist_protocol::jobs;

}  // namespace

// The running job is tested separately because it is no longer in a queue.
bool has_work(const DerivativeQueues& q, const jobs::DerivativeOwner& owner) {
  return (q.running && q.running->owner == owner) || find_by_key(q, owner) != nullptr;
}

// Does nothing while the session still has a capture or derivative work. It does not wait for
// either, so it has to be called again when the last of them ends.
ovist_runtime::Task<void> settle_uploads(OrchestratorServices& services, CaptureState& capture_state,
                                         DerivativeState& derivative_state, ovist_protocol::SessionId session) {
  if (capture::find_capture(capture_state, session)) co_return;
  if (has_work(derivative_state.derivatives, jobs::DerivativeOwner{jobs::DerivativeOwner::Session{session}})) co_return;
  auto settled = co_await library::derivative_uploads::settle_derivatives(services.library, session);
  if (!settled) {
    OVIST_LOG_ERROR(kTarget, "cannot settle the session's derivative uploads", {"session_id", session.to_string()},
                    {"err", settled.error().message()});
  } else if (*settled > 0 && services.upload_wakeup) {
    // The uploader is woken only when the settled count is above zero; with a count of 0 or no
    // wakeup set, nothing is signalled.
    services.upload_wakeup->notify_one();
  }
}

}  // namespace ovist_recorder::orchestrator::derivative_runs
