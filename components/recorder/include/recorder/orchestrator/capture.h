// Small operations on the capture slot and the captures still finishing: find, take and stop a
// capture, and the live position of a session being captured. None of them waits. Orchestrator
// task only.
#pragma once

#include <memory>
#include <optional>

#include "protocol/id.h"
#include "protocol/library/session.h"
#include "protocol/quantities.h"
#include "recorder/orchestrator/capture_slot.h"

namespace ovist_recorder::orchestrator {
struct Orchestrator;
}  // namespace ovist_recorder::orchestrator

namespace ovist_recorder::orchestrator::capture {

// The slot's running capture, or null.
const CaptureRecord* running(const Orchestrator& o);

// The running capture of `session`, else the one of `captures` still finishing, else null.
const CaptureRecord* find_capture(const Orchestrator& o, const ovist_protocol::SessionId& session);

// Leaves the slot idle. A running capture loses its statistics and is stopped; its session is
// returned. A paused or blocked slot returns none.
std::optional<ovist_protocol::SessionId> take_capture(Orchestrator& o);

// Stops the capture and keeps it in `captures` until it reports its end; an entry of the same
// session there is replaced.
ovist_protocol::SessionId stop_capture(Orchestrator& o, std::unique_ptr<CaptureRecord> record);

// Where the capture has got to: the sealed end of its segments.
ovist_protocol::MediaTime capture_position(const CaptureRecord& record);

// A session being captured reports live {liveEdge, sealedUntil} from its capture; any other
// session is left as it is.
void session_position(const Orchestrator& o, ovist_protocol::library::Session& session);

}  // namespace ovist_recorder::orchestrator::capture
