// The bookmark of the running capture.
#include "orchestrator/capture/bookmarks.h"

#include "orchestrator/capture/automatic.h"
#include "orchestrator/capture/slot.h"
#include "orchestrator/state.h"

namespace ovist_recorder::orchestrator::capture {

namespace pg = ovist_protocol::games;

std::optional<pg::GameEvent> bookmark_event(const CaptureState& capture_state) {
  const auto* record = running(capture_state);
  // Paused, blocked and still starting captures all end here, as none of them has a running
  // record.
  if (!record) return std::nullopt;
  pg::GameEvent event;
  event.session_id = record->session_id;
  // The moment is media time within the capture, not wall-clock time, so it points into the
  // recording itself.
  event.at = capture_position(*record);
  event.game = record->game ? record->game->id : ovist_protocol::GameId{"desktop"};
  event.kind = pg::GameEventKind{pg::Bookmark{}};
  event.source = pg::GameEventSource::user;
  event.confidence = 1.0f;
  return event;
}

ovist_runtime::Task<std::expected<void, ovist_protocol::api::CommandError>> bookmark(OrchestratorServices& services,
                                                                                   CaptureState& capture_state) {
  // The event is complete before the first suspension, so its session and position are those of
  // the moment the command ran, even if the capture ends while it is being stored.
  auto event = bookmark_event(capture_state);
  if (!event) co_return std::unexpected(ovist_protocol::api::CommandError::conflict("nothing is recording"));
  // A library refusal from record_marker_event passes through unchanged.
  co_return co_await record_marker_event(services, std::move(*event));
}

}  // namespace ovist_recorder::orchestrator::capture
