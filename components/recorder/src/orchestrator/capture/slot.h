// Small operations on the capture slot and the captures still finishing: find, take, stop and
// block; the desktop pause reason; the retention and pin of the running capture's segments; the
// live position of a session being captured; the audio gains of the running capture. None of
// them waits. Orchestrator task only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "protocol/api/command_error.h"
#include "protocol/id.h"
#include "protocol/library/session.h"
#include "protocol/quantities.h"
#include "protocol/status/problem.h"
#include "protocol/status/recorder_state.h"
#include "orchestrator/capture/capture_record.h"

namespace ovist_recorder::orchestrator {
struct Orchestrator;
struct OrchestratorServices;
struct SettingsState;
struct CaptureState;
struct StatusState;
struct GamesState;
}  // namespace ovist_recorder::orchestrator

namespace ovist_recorder::orchestrator::capture {

// The slot's running capture, or null.
const CaptureRecord* running(const CaptureState& capture_state);
CaptureRecord* running(CaptureState& capture_state);

// The running capture of `session`, else the one of `captures` still finishing, else null.
const CaptureRecord* find_capture(const CaptureState& capture_state, const ovist_protocol::SessionId& session);
CaptureRecord* find_capture(CaptureState& capture_state, const ovist_protocol::SessionId& session);

// Leaves the slot idle. A running capture loses its statistics and is stopped; its session is
// returned. A start under way is given up (`give_up_start`); it, a paused or a blocked slot
// returns none.
std::optional<ovist_protocol::SessionId> take_capture(CaptureState& capture_state, StatusState& status_state);

// Answers whoever waits for the start (unavailable) and stops the buffer it was to take over
// from; the backend's start goes on, and its outcome is dropped when it comes.
void give_up_start(CaptureState& capture_state, PendingStart& start);

// Stops the buffer a start takes over from, which waits in `captures` still recording; gone
// already, nothing.
void stop_outgoing(CaptureState& capture_state, const ovist_protocol::SessionId& session);

// Whether `problem` is a capture lost because the user refused the screen cast (said no, let the
// dialog time out, stopped sharing): automatic recording does not ask again by itself.
bool refused_by_user(const ovist_protocol::status::Problem& problem);

// Stops the capture and keeps it in `captures` until it reports its end; an entry of the same
// session there is replaced.
ovist_protocol::SessionId stop_capture(CaptureState& capture_state, std::unique_ptr<CaptureRecord> record);

// WARN "recorder blocked", takes and stops the running capture, blocks the slot with `problem`
// and publishes the status; gives unavailable with `message`.
ovist_protocol::api::CommandError block_recorder(Orchestrator& o, ovist_protocol::status::Problem problem,
                                                 std::string message);

// Where the capture has got to: the larger of its live edge and its sealed end.
ovist_protocol::MediaTime capture_position(const CaptureRecord& record);
// The start of the oldest kept segment; none before the first seal.
std::optional<ovist_protocol::MediaTime> buffer_start(const CaptureRecord& record);

// A session being captured reports live {liveEdge, sealedUntil} from its capture; any other
// session is left as it is.
void session_position(const CaptureState& capture_state, ovist_protocol::library::Session& session);

// Why the desktop capture stays paused: away, or neverCapture {the list's entry} for the
// program in front (ASCII case ignored); none otherwise.
std::optional<ovist_protocol::status::PauseReason> running_game_rule(const SettingsState& settings_state,
                                                                     const GamesState& games_state);

// The recording mode is fullSessions and the user has not stopped the running game's session.
bool wants_full_sessions(const SettingsState& settings_state, const GamesState& games_state);

// Sets the running capture's retention (the buffer length for a buffer, and for a full session
// kept only in the cloud) and takes or releases its whole-index pin.
void update_segment_pin(OrchestratorServices& services, SettingsState& settings_state, CaptureState& capture_state);

// Applies each enabled audio track's gain to the running capture and tells the audio desk the
// track list.
void apply_track_volumes(Orchestrator& o);

}  // namespace ovist_recorder::orchestrator::capture
