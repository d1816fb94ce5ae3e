// The clips side's steps that capture orchestration calls: the waiting cuts of a session, and
// the open microphone mute of a capture that ends.
#include "orchestrator/capture/follow_ups.h"

#include <utility>

#include "orchestrator/clips/cut_queue.h"
#include "orchestrator/mute/mute.h"

namespace ovist_recorder::orchestrator::capture {

ovist_runtime::Task<void> start_waiting_cuts(Orchestrator& state, ovist_protocol::SessionId session) {
  co_await clips::start_cut_when_recorded(state, session);
}

ovist_runtime::Task<void> close_mic_mute(OrchestratorServices& services, CaptureState& capture_state,
                                         CaptureRecord& record) {
  // Ranges the library refused earlier get their last chance here.
  auto closed = std::exchange(record.unstored_mutes, {});
  for (auto& range : mute::close_open_range(record)) closed.push_back(std::move(range));
  const auto session = record.session_id;
  co_await mute::store_ranges(services, capture_state, std::move(closed), session);
}

}  // namespace ovist_recorder::orchestrator::capture
