// Creating a clip: its record with mute ranges (announced), then its queued cut.
#include "recorder/orchestrator/clips/clip_creation.h"

#include "recorder/orchestrator/clips/cut_queue.h"
#include "recorder/orchestrator/clips/replay.h"
#include "recorder/orchestrator/mute/mute.h"
#include "recorder/orchestrator/state.h"

namespace ovist_recorder::orchestrator::clips {

namespace pl = ovist_protocol::library;

ovist_runtime::Task<CommandResult<ovist_protocol::library::Clip>> create_clip(Orchestrator& o, ClipRequest request) {
  auto clip = co_await mute::copy_to_clip(o, o, std::move(request.title), std::move(request.origin), request.session_id,
                                          request.range);
  if (!clip) co_return std::unexpected(std::move(clip.error()));
  auto queued = co_await queue_cut(o, *clip, request.precision);
  if (!queued) {
    co_await fail_unqueued(o, clip->id, queued.error());
    co_return std::unexpected(std::move(queued.error()));
  }
  co_return std::move(*clip);
}

ovist_runtime::Task<void> fail_unqueued(OrchestratorServices& services, ovist_protocol::ClipId clip,
                                        const ovist_protocol::api::CommandError& refusal) {
  pl::ClipState failed(pl::ClipFailed{refusal.to_api_error().message});
  co_await set_clip_state(services, clip, std::move(failed));
}

}  // namespace ovist_recorder::orchestrator::clips
