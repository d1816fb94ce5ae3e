// Maintenance on the interval tick: first the cut watchdog. The volume, retention and trash work
// joins here.
#include "recorder/orchestrator/maintenance.h"

#include "recorder/orchestrator/clips/cut_queue_watchdog.h"
#include "runtime/log.h"

namespace ovist_recorder::orchestrator::maintenance {

ovist_runtime::Task<void> tick(Orchestrator& state) {
  OVIST_LOG_TRACE("ovist_recorder::orchestrator::maintenance", "maintenance tick");
  co_await clips::watch_cuts(state, std::chrono::steady_clock::now());
}

}  // namespace ovist_recorder::orchestrator::maintenance
