// What of this PC's footage goes into the cloud upload queue, and the upload worker's switches
// that follow the recorder's state. Nothing here uploads; the worker drains the queue. Each
// operation logs its own failures and never fails. Orchestrator task only.
#pragma once

#include "protocol/library/clip.h"
#include "runtime/task.h"

namespace ovist_recorder::orchestrator {
struct OrchestratorServices;
struct SettingsState;
struct CaptureState;
}  // namespace ovist_recorder::orchestrator

namespace ovist_recorder::orchestrator::uploads {

// A linked PC with `syncClipList` queues a clip when sessions stream, or when it is starred and
// the account uploads starred clips; the library adds a row only for a ready clip with a file
// and no cloud copy. The worker is woken when a row was added.
ovist_runtime::Task<void> queue_clip(OrchestratorServices& services, SettingsState& settings_state,
                                     const ovist_protocol::library::Clip& clip);

// Queues the session that the running capture keeps whole, when sessions stream to a linked
// cloud: its segments not dropped, the filmstrip strips already in its derivative folder and how
// far its peaks files reach; then wakes the worker. Called when a recording starts, when the
// settings change and when the buffer becomes a session. A failure is logged ERROR "cannot queue
// the session for upload" and wakes nothing; what was queued before it stays.
ovist_runtime::Task<void> queue_session(OrchestratorServices& services, SettingsState& settings_state,
                                        CaptureState& capture_state);

// The upload cap from the settings, then whether a capture runs. Called at start, when a capture
// starts or ends, and when the settings change.
void steer_uploads(OrchestratorServices& services, SettingsState& settings_state, CaptureState& capture_state);

}  // namespace ovist_recorder::orchestrator::uploads
