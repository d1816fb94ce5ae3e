// The clips side's steps that capture orchestration calls. The cut queue and the mute ranges
// come with the clips orchestration; until then a session's waiting cuts and an open
// microphone mute have nothing to do here.
#include "recorder/orchestrator/capture/follow_ups.h"

namespace ovist_recorder::orchestrator::capture {

ovist_runtime::Task<void> start_waiting_cuts(Orchestrator& state, ovist_protocol::SessionId session) {
  (void)state;
  (void)session;
  co_return;
}

ovist_runtime::Task<void> close_mic_mute(Orchestrator& state, CaptureRecord& record) {
  (void)state;
  record.open_mic.reset();
  co_return;
}

}  // namespace ovist_recorder::orchestrator::capture
