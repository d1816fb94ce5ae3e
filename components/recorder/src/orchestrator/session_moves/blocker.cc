// What keeps a session from switching folders.
#include "recorder/library/clips.h"
#include "runtime/log.h"
#include "orchestrator/capture/slot.h"
#include "orchestrator/derivative_runs/runs.h"
#include "orchestrator/session_moves/session_moves.h"

namespace ovist_recorder::orchestrator::session_moves {

namespace jobs = ovist_protocol::jobs;

// Checks the capture and derivative state first and asks the library last, returning at the first
// use found. start_move calls it before a move is stored or copied; on_session_moved calls it
// again before the library switches folders, because the session may have been opened during the
// copy, and a reason then discards that copy.
ovist_runtime::Task<std::optional<std::string>> blocker(OrchestratorServices& services, CaptureState& capture_state,
                                                        DerivativeState& derivative_state,
                                                        ovist_protocol::SessionId session) {
  if (const auto* r = capture::running(capture_state); r && r->session_id == session)
    co_return std::string("its capture is running");
  if (capture_state.captures.contains(session)) co_return std::string("its capture is draining");
  if (capture_state.segment_indexes.is_open(session)) co_return std::string("its media is open");
  if (derivative_runs::has_work(derivative_state.derivatives,
                                jobs::DerivativeOwner{jobs::DerivativeOwner::Session{session}}))
    co_return std::string("its derivatives are being made");
  auto pending = co_await library::clips::pending_ranges(services.library, session);
  // A failed query blocks the move just as one pending range does; testing it first keeps the
  // dereference valid.
  if (!pending || !pending->empty()) co_return std::string("clips are still being cut from it");
  co_return std::nullopt;
}

}  // namespace ovist_recorder::orchestrator::session_moves
