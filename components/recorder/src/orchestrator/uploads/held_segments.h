// Local segments of ended, streamed sessions that may go because the cloud holds them: with
// `memoryOnly` and `streamSessions` on and a link, the leading run of segments the cloud
// confirmed in the reply to their own upload, outside the session's last `capture.buffer`.
// Sessions still captured, finishing or open are left alone. Orchestrator task only.
#pragma once

#include "runtime/task.h"

namespace ovist_recorder::orchestrator {
struct Orchestrator;
}  // namespace ovist_recorder::orchestrator

namespace ovist_recorder::orchestrator::uploads {

// Files first, then the drop recorded (a file that is gone counts as removed), then INFO
// "deleted segments the cloud holds" and the session published again.
ovist_runtime::Task<void> drop_cloud_held_segments(Orchestrator& o);

}  // namespace ovist_recorder::orchestrator::uploads
