// The front of the clips module: saving replays, quick cuts and range cuts; what media a session
// still holds and whether a range can be cut from it; where a session's segment index is; and
// the clip-state writes that the cut queue and job completion ask for. Orchestrator task only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "protocol/games/game_event.h"
#include "protocol/id.h"
#include "protocol/jobs/cut_precision.h"
#include "protocol/library/clip.h"
#include "protocol/library/clip_origin.h"
#include "protocol/library/media_range.h"
#include "protocol/quantities.h"
#include "runtime/task.h"
#include "orchestrator/clips/command_result.h"

namespace ovist_engine::index {
class SegmentIndex;
}  // namespace ovist_engine::index

namespace ovist_recorder::orchestrator {
struct Orchestrator;
struct OrchestratorServices;
struct CaptureState;
}  // namespace ovist_recorder::orchestrator

namespace ovist_recorder::orchestrator::clips {

// What a session still holds: the start of its earliest kept segment (none when it keeps none),
// how far its media is sealed, and whether it has ended.
struct SessionWindow {
  std::optional<ovist_protocol::MediaTime> available_from;
  ovist_protocol::MediaTime sealed_until{};
  bool ended = false;
  bool operator==(const SessionWindow&) const = default;
};

// The last `seconds` of the running capture as a pending clip with its cut queued; with none
// running, of the buffer being handed over, else of a capture that ended by itself no longer ago
// than the buffer length (up to what it sealed). Refuses 0 seconds before anything else, then
// when there is nothing of these.
ovist_runtime::Task<CommandResult<ovist_protocol::library::Clip>> save_replay(
    Orchestrator& o, ovist_protocol::library::ClipOrigin origin, std::uint32_t seconds);

// The quickCut command: the last seconds, this round or this match of the running capture.
ovist_runtime::Task<CommandResult<ovist_protocol::library::Clip>> quick_cut(Orchestrator& o,
                                                                            ovist_protocol::library::QuickCut kind);

// The cutRange command: a timeline cut of any session's range.
ovist_runtime::Task<CommandResult<ovist_protocol::library::Clip>> cut_range(
    Orchestrator& o, ovist_protocol::SessionId session, ovist_protocol::library::MediaRange range,
    ovist_protocol::jobs::CutPrecision precision, std::optional<std::string> title);

// The window of the latest round (match) started at or before `live_end`, from the events in
// library order: [start − 2 s (not below 0), end event + 3 s or the live end]. None without one.
std::optional<ovist_protocol::library::MediaRange> last_round_range(
    const std::vector<ovist_protocol::games::GameEvent>& events, ovist_protocol::MediaTime live_end);
std::optional<ovist_protocol::library::MediaRange> last_match_range(
    const std::vector<ovist_protocol::games::GameEvent>& events, ovist_protocol::MediaTime live_end);

// The window of a live session from its capture, of any other from the library.
ovist_runtime::Task<CommandResult<SessionWindow>> session_segments(OrchestratorServices& services,
                                                                   CaptureState& capture_state,
                                                                   ovist_protocol::SessionId session);

// The range as it can be cut from the window (an ended session's end clamped to its end).
CommandResult<ovist_protocol::library::MediaRange> check_range_in_session(ovist_protocol::library::MediaRange range,
                                                                          const SessionWindow& window);

// The session's shared segment index: the live capture's, else opened from the session's folder.
ovist_runtime::Task<CommandResult<std::shared_ptr<ovist_engine::index::SegmentIndex>>> open_segment_store(
    OrchestratorServices& services, CaptureState& capture_state, ovist_protocol::SessionId session);

// Loads the clip, replaces its state, stores it and publishes `clipUpdated`; failures are logged
// and nothing is published. A clip that does not exist is left alone.
ovist_runtime::Task<void> set_clip_state(OrchestratorServices& services, ovist_protocol::ClipId clip,
                                         ovist_protocol::library::ClipState state);

}  // namespace ovist_recorder::orchestrator::clips
