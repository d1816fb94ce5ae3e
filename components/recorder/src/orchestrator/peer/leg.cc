// The leg task: the job's half of the transfer, its progress offered, its one result handed over.
#include "orchestrator/peer/leg.h"

#include "orchestrator/peer/fetch_leg.h"
#include "orchestrator/peer/send_leg.h"
#include "orchestrator/transfers/copy_local.h"

namespace ovist_recorder::orchestrator::peer {

// The record is passed to either leg as an lvalue while only the job is moved out, so
// `input.transfer.id` is still there for the result message. The job has just two alternatives:
// whatever is not a Send is taken as a Fetch.
ovist_runtime::Task<void> run_leg(LegServices services, LegInput input) {
  auto& pool = *services.blocking;
  LegProgress progress = transfers::progress_to(input.progress, input.transfer.id);
  transfers::TransferOutcome outcome;
  if (auto* send = std::get_if<jobs::Send>(&input.job))
    outcome = co_await send_leg(pool, input.transfer, std::move(*send), std::move(progress));
  else
    outcome = co_await fetch_leg(pool, input.transfer, std::move(std::get<jobs::Fetch>(input.job)), std::move(progress));
  OrchestratorMessage done{messages::TransferDone{input.transfer.id, std::move(outcome)}};
  (void)co_await input.done.send(std::move(done));
}

// The returned function keeps a copy of `services`, not the pool itself, so the pool must outlive
// the function and every leg it starts.
LegTask leg_task(LegServices services) {
  return [services](LegInput input) { return run_leg(services, std::move(input)); };
}

}  // namespace ovist_recorder::orchestrator::peer
