// Maintenance on the interval tick. The volume, retention and trash work joins here.
#include "recorder/orchestrator/maintenance.h"

#include "runtime/log.h"

namespace ovist_recorder::orchestrator::maintenance {

ovist_runtime::Task<void> tick(Orchestrator& state) {
  (void)state;
  OVIST_LOG_TRACE("ovist_recorder::orchestrator::maintenance", "maintenance tick");
  co_return;
}

}  // namespace ovist_recorder::orchestrator::maintenance
