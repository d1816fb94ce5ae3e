// The microphone mute of the running capture and the mute ranges it leaves: keeping the mic
// tracks muted to match the mute toggle and push-to-talk, storing closed ranges for the session,
// copying a session's ranges into a new clip, and the audio mixes of a clip export.
// Orchestrator task only.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "protocol/api/command_error.h"
#include "protocol/id.h"
#include "protocol/library/clip.h"
#include "protocol/library/clip_origin.h"
#include "protocol/library/media_range.h"
#include "protocol/library/mute_range.h"
#include "protocol/quantities.h"
#include "runtime/task.h"
#include "orchestrator/capture/capture_record.h"

namespace ovist_recorder::orchestrator {
struct OrchestratorServices;
struct SettingsState;
struct CaptureState;
}  // namespace ovist_recorder::orchestrator

namespace ovist_recorder::orchestrator::mute {

// A value, or the command error a caller answers with.
template <class T>
using CommandResult = std::expected<T, ovist_protocol::api::CommandError>;

// The mic tracks of a capture's tracks (source microphone, in order), each silenced in the
// capture when its mute mode (its own, else the audio settings') is silence.
std::vector<MicTrack> mic_tracks_of(const SettingsState& settings_state,
                                    const std::vector<ovist_protocol::library::TrackInfo>& tracks);

// Opens or closes the running capture's mute range to match the mute toggle and push-to-talk;
// silence-mode tracks follow. Nothing without a capture or without mic tracks.
ovist_runtime::Task<void> sync_mic_mute(OrchestratorServices& services, SettingsState& settings_state,
                                        CaptureState& capture_state);

// Closes the record's open range at its current position: one range a mic track (none when the
// range is empty or nothing was open); silence-mode tracks are unmuted.
std::vector<ovist_protocol::library::MuteRange> close_open_range(capture::CaptureRecord& record);

// The ranges the open range would give if it closed now; changes nothing.
std::vector<ovist_protocol::library::MuteRange> open_range_snapshot(const capture::CaptureRecord& record);

// Stores the ranges for the session and publishes `muteRangesChanged`. An empty list does
// nothing. A failure is logged, and the ranges stay in the session's capture record (when there
// is one) for the next store or the capture's end.
ovist_runtime::Task<void> store_ranges(OrchestratorServices& services, CaptureState& capture_state,
                                       std::vector<ovist_protocol::library::MuteRange> ranges,
                                       ovist_protocol::SessionId session);

// Copies the session's mute ranges over a new clip's range (with the open range up to now) and
// publishes `muteRangesChanged` when any was copied. A failure is logged; the clip stays.
ovist_runtime::Task<void> copy_ranges_to_clip(OrchestratorServices& services, CaptureState& capture_state,
                                              const ovist_protocol::library::Clip& clip);

// The session's audio track ids by track index.
ovist_runtime::Task<CommandResult<std::vector<ovist_protocol::AudioTrackId>>> session_audio_tracks(
    OrchestratorServices& services, ovist_protocol::SessionId session);

// The ranges of clip `from` cut to the span of `clip`, cut from it once their session has gone;
// published when any was copied, a failure logged.
ovist_runtime::Task<void> copy_clip_ranges_to_clip(OrchestratorServices& services,
                                                   const ovist_protocol::library::Clip& from,
                                                   const ovist_protocol::library::Clip& clip);

// The clip's audio track ids by track index, from the clip's own row: they hold once its session
// has gone. "clip {} does not exist" without a row.
ovist_runtime::Task<CommandResult<std::vector<ovist_protocol::AudioTrackId>>> clip_audio_tracks(
    OrchestratorServices& services, ovist_protocol::ClipId clip);

// The audio of an export of a clip's [range]: the clip's audio track ids and the mixes, the
// clip's ranges counted from the range's start for tracks without a given mix. Nothing of it
// reads the clip's session.
ovist_runtime::Task<CommandResult<
    std::pair<std::vector<ovist_protocol::AudioTrackId>, std::vector<ovist_protocol::library::AudioTrackMix>>>>
export_mixes(OrchestratorServices& services, ovist_protocol::ClipId clip, ovist_protocol::library::MediaRange range,
             std::optional<std::vector<ovist_protocol::library::AudioTrackMix>> given);

// The same for an export of a session's own range: its stored ranges with the open one, kept in
// session time.
ovist_runtime::Task<CommandResult<
    std::pair<std::vector<ovist_protocol::AudioTrackId>, std::vector<ovist_protocol::library::AudioTrackMix>>>>
session_export_mixes(OrchestratorServices& services, CaptureState& capture_state, ovist_protocol::SessionId session,
                     ovist_protocol::library::MediaRange range,
                     std::optional<std::vector<ovist_protocol::library::AudioTrackMix>> given);

}  // namespace ovist_recorder::orchestrator::mute
