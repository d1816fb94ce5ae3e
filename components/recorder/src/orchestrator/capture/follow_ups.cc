// The clips side's steps that capture orchestration calls: the cut queue's start of waiting
// cuts and the close of an open microphone mute.
#include "recorder/orchestrator/capture/follow_ups.h"

#include "recorder/orchestrator/clips/cut_queue.h"
#include "recorder/orchestrator/mute/mute.h"

namespace ovist_recorder::orchestrator::capture {

ovist_runtime::Task<void> start_waiting_cuts(Orchestrator& state, ovist_protocol::SessionId session) {
  co_await clips::start_cut_when_recorded(state, session);
}

ovist_runtime::Task<void> close_mic_mute(Orchestrator& state, CaptureRecord& record) {
  auto ranges = std::move(record.unstored_mutes);
  record.unstored_mutes.clear();
  for (auto& range : mute::close_open_range(record)) ranges.push_back(std::move(range));
  const auto session = record.session_id;
  co_await mute::store_ranges(state, std::move(ranges), session);
}

}  // namespace ovist_recorder::orchestrator::capture
