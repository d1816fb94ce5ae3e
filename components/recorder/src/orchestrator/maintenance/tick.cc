// One maintenance pass, its stages in order. Dropping segments the cloud already holds joins
// with the cloud uploads.
#include "orchestrator/maintenance/tick.h"

#include "runtime/log.h"
#include "orchestrator/clips/cut_queue_watchdog.h"
#include "orchestrator/clips/export_leftovers.h"
#include "orchestrator/maintenance/disk.h"
#include "orchestrator/maintenance/retention.h"
#include "orchestrator/peer/scheduler.h"
#include "orchestrator/status.h"
#include "orchestrator/uploads/held_segments.h"
#include "orchestrator/volume_upkeep/make_room.h"
#include "orchestrator/volume_upkeep/next_volume.h"
#include "orchestrator/volume_upkeep/refresh.h"

namespace ovist_recorder::orchestrator::maintenance {

ovist_runtime::Task<void> tick(Orchestrator& state) {
  OVIST_LOG_TRACE("ovist_recorder::orchestrator::maintenance", "maintenance tick");
  co_await clips::watch_cuts(state, std::chrono::steady_clock::now());
  co_await clips::remove_given_up_exports(state, state, state);
  co_await probe_disk(state);
  co_await volume_upkeep::continue_on_next_volume(state);
  co_await guard_disk(state);
  // What just left the library still counts in the volumes' figures of this pass's refresh:
  // judged on those, retention and making room would remove footage for room already made.
  if (co_await purge_clips(state)) co_await volume_upkeep::refresh(state);
  if (co_await apply_retention(state)) co_await volume_upkeep::refresh(state);
  co_await volume_upkeep::make_room(state);
  co_await uploads::drop_cloud_held_segments(state);
  // A peer leg that waited for a recording to end starts within one pass of it.
  peer::resume_waiting(state);
  publish_status(state);
}

}  // namespace ovist_recorder::orchestrator::maintenance
