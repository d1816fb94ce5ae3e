// The microphone mute of the running capture, its ranges, and the mute ranges of new clips and
// exports.
#include "orchestrator/mute/mute.h"

#include <algorithm>

#include "protocol/library/mute.h"
#include "protocol/status/daemon_event.h"
#include "recorder/commands/command_errors.h"
#include "recorder/library/clips.h"
#include "recorder/library/mutes.h"
#include "recorder/library/sessions.h"
#include "runtime/log.h"
#include "orchestrator/capture/slot.h"
#include "orchestrator/state.h"
#include "orchestrator/status.h"

namespace ovist_recorder::orchestrator::mute {
namespace {

namespace pl = ovist_protocol::library;
namespace hk = ovist_protocol::hotkeys;
using ovist_protocol::MediaTime;
using ovist_protocol::api::CommandError;
using ovist_protocol::status::DaemonEvent;
using ovist_protocol::status::DaemonEventKinds;

constexpr std::string_view kTarget = "ovist_recorder::orchestrator::mute";

// Why the microphone should be muted now; none: not muted.
std::optional<pl::MuteSource> wanted_source(const SettingsState& settings_state, const CaptureState& capture_state) {
  // The hotkey mute comes first and wins: with `mic_muted` set, holding push-to-talk does not open
  // the microphone.
  if (capture_state.mic_muted) return pl::MuteSource::hotkey;
  const auto bindings = settings_state.settings.hotkeys.effective_bindings(settings_state.settings.audio.push_to_talk);
  for (const auto& action : bindings.actions) {
    if (action.action != hk::HotkeyAction::push_to_talk) continue;
    // Push-to-talk without a key could not be held, and the microphone would stay muted for good;
    // such a binding therefore mutes nothing.
    if (action.bindings.empty()) break;
    if (capture_state.push_to_talk_held) return std::nullopt;
    return pl::MuteSource::push_to_talk;
  }
  return std::nullopt;
}

// Switches the audio only of tracks in silence mode. The other microphone tracks stay audible in
// the capture and depend on their stored ranges alone.
void mute_silenced(capture::CaptureRecord& record, bool muted) {
  if (!record.control) return;
  for (const auto& track : record.mute.mic_tracks)
    if (track.silence) record.control->set_track_mute(track.track_id.value, muted);
}

// The open range as ranges up to `end`, one a mic track; empty when nothing is open or the span
// is empty.
std::vector<pl::MuteRange> ranges_until(const capture::CaptureRecord& record, MediaTime end) {
  std::vector<pl::MuteRange> out;
  // The comparison is strict: a range opened at 5000 and ended at 5000 gives nothing, while an end
  // of 8000 gives 5000 to 8000 for each microphone track. It also guards the read of
  // `*record.mute.source` below.
  if (!record.mute.source || !(record.mute.started_at.value < end.value)) return out;
  for (const auto& track : record.mute.mic_tracks)
    out.push_back(pl::MuteRange{ovist_protocol::MuteRangeId::generate(), track.track_id,
                                pl::MediaRange{record.mute.started_at, end}, *record.mute.source});
  return out;
}

CommandError library_error(const library::LibraryError& e) { return commands::errors::from_library(e); }

using Mixes = std::pair<std::vector<ovist_protocol::AudioTrackId>, std::vector<pl::AudioTrackMix>>;

// The end of a copy of mute ranges onto a new clip, from its session or from another clip: a
// failure is logged, ranges copied are announced, none copied says nothing.
void announce_copied(OrchestratorServices& services, const pl::Clip& clip,
                     library::LibraryResult<std::optional<library::mutes::MuteRangesUpdate>> copied) {
  // Three results are told apart: an error, success with nothing to announce, and success with an
  // update whose target and ranges move into the event.
  if (!copied) {
    OVIST_LOG_ERROR(kTarget, "cannot copy mute ranges to the clip", {"clip_id", clip.id.to_string()},
                    {"err", copied.error().message()});
  } else if (*copied) {
    publish_event(services, DaemonEvent(DaemonEventKinds::MuteRangesChanged{std::move((*copied)->target),
                                                                            std::move((*copied)->ranges)}));
  }
}

}  // namespace

// Keeps audio tracks whose source is a microphone and drops the rest. The mute mode is read from
// the settings once, here, so a later change of that setting does not reach the MicTrack values
// already made.
std::vector<MicTrack> mic_tracks_of(const SettingsState& settings_state, const std::vector<pl::TrackInfo>& tracks) {
  std::vector<MicTrack> out;
  for (const auto& track : tracks) {
    const auto* audio = track.kind.get<pl::AudioTrack>();
    if (!audio || !audio->source.is<ovist_protocol::settings::MicrophoneSource>()) continue;
    const bool silence =
        settings_state.settings.audio.mute_mode_for(audio->track_id) == ovist_protocol::settings::MuteMode::silence;
    out.push_back(MicTrack{audio->track_id, silence});
  }
  return out;
}

// Compares what is wanted now with what is open and acts only on a difference, so calling it again
// with nothing changed does nothing. An open range keeps its first source: opened by push-to-talk
// at 2000 and joined by the hotkey at 3000, it stays one push-to-talk range until no reason to
// mute is left.
ovist_runtime::Task<void> sync_mic_mute(OrchestratorServices& services, SettingsState& settings_state,
                                        CaptureState& capture_state) {
  auto* record = capture::running(capture_state);
  // Without a microphone track there is nothing to mute, so no range is opened either.
  if (!record || record->mute.mic_tracks.empty()) co_return;
  const auto wanted = wanted_source(settings_state, capture_state);
  if (!record->mute.source && wanted) {
    record->mute.started_at = capture::capture_position(*record);
    record->mute.source = wanted;
    mute_silenced(*record, true);
  } else if (record->mute.source && !wanted) {
    // The range is closed and the microphone unmuted before the library is awaited, so a slow or
    // failing store does not hold the microphone muted.
    auto closed = close_open_range(*record);
    // Copied out before the await, as the record may be gone by the time the library answers.
    const auto session = record->session_id;
    co_await store_ranges(services, capture_state, std::move(closed), session);
  }
}

std::vector<pl::MuteRange> close_open_range(capture::CaptureRecord& record) {
  const auto end = capture::capture_position(record);
  // Built while `source` is still set, since ranges_until reads it; resetting first would give an
  // empty list and lose the mute.
  auto out = ranges_until(record, end);
  // Runs even when the span was empty and no range came out, otherwise the microphone would stay
  // muted.
  if (record.mute.source) {
    record.mute.source.reset();
    mute_silenced(record, false);
  }
  return out;
}

// Leaves the range open and the microphone muted. Each call generates new range ids, so a snapshot
// never shares ids with the ranges stored when the mute ends.
std::vector<pl::MuteRange> open_range_snapshot(const capture::CaptureRecord& record) {
  return ranges_until(record, capture::capture_position(record));
}

ovist_runtime::Task<void> store_ranges(OrchestratorServices& services, CaptureState& capture_state,
                                       std::vector<pl::MuteRange> ranges, ovist_protocol::SessionId session) {
  // Ranges refused earlier go with these; losing them would unmute the microphone in clips.
  if (auto* record = capture::find_capture(capture_state, session); record && !record->unstored_mutes.empty()) {
    // Takes the refused ranges out of the record and puts them before the new ones. If A was
    // refused and B follows, A and B are sent together, and if that fails too both go back to the
    // record.
    auto earlier = std::exchange(record->unstored_mutes, {});
    earlier.insert(earlier.end(), std::make_move_iterator(ranges.begin()), std::make_move_iterator(ranges.end()));
    ranges = std::move(earlier);
  }
  // Checked after the merge, so a call with no new ranges still retries the earlier ones; only
  // when both are empty is the library left alone.
  if (ranges.empty()) co_return;
  // The library call below consumes `ranges`; this copy is what a failure puts back.
  auto kept = ranges;
  pl::MuteTarget target(pl::SessionMutes{session});
  auto stored = co_await library::mutes::add_mute_range(services.library, std::move(target), std::move(ranges));
  if (!stored) {
    OVIST_LOG_ERROR(kTarget, "cannot store mute ranges", {"session_id", session.to_string()},
                    {"err", stored.error().message()});
    // Looked up again: the record may have gone while the library worked.
    if (auto* record = capture::find_capture(capture_state, session)) record->unstored_mutes = std::move(kept);
    co_return;
  }
  // The library worked but knows no such session. Unlike after an error, the ranges are not put
  // back for another try.
  if (!*stored) {
    OVIST_LOG_ERROR(kTarget, "cannot store mute ranges", {"session_id", session.to_string()},
                    {"err", fmt::format("session {} does not exist", session.to_string())});
    co_return;
  }
  // Announces the target and ranges that the library returned, not the ones passed in.
  publish_event(services, DaemonEvent(DaemonEventKinds::MuteRangesChanged{std::move((*stored)->target),
                                                                          std::move((*stored)->ranges)}));
}

ovist_runtime::Task<void> copy_ranges_to_clip(OrchestratorServices& services, CaptureState& capture_state,
                                              const pl::Clip& clip) {
  std::vector<pl::MuteRange> open;
  // An open range reaches the library only once it is closed, so its state up to now goes along
  // with the copy. Without it, a clip cut during a mute would miss that mute.
  if (const auto* record = capture::find_capture(capture_state, clip.session_id)) open = open_range_snapshot(*record);
  auto copied = co_await library::mutes::copy_session_mutes_to_clip(services.library, clip.id, clip.range, std::move(open));
  announce_copied(services, clip, std::move(copied));
}

ovist_runtime::Task<CommandResult<std::vector<ovist_protocol::AudioTrackId>>> session_audio_tracks(
    OrchestratorServices& services, ovist_protocol::SessionId session) {
  auto loaded = co_await library::sessions::get_session(services.library, session);
  if (!loaded) co_return std::unexpected(library_error(loaded.error()));
  // A missing session is an answer of the library, not a library error, and gets its own command
  // error.
  if (!*loaded) co_return std::unexpected(commands::errors::no_session(session));
  co_return pl::mute::audio_track_ids((*loaded)->tracks);
}

ovist_runtime::Task<void> copy_clip_ranges_to_clip(OrchestratorServices& services, const pl::Clip& from,
                                                   const pl::Clip& clip) {
  // Reads the ranges stored for the source clip; no capture is looked up, as open ranges belong to
  // sessions only.
  auto copied = co_await library::mutes::copy_clip_mutes_to_clip(services.library, from.id, clip.id, clip.range);
  announce_copied(services, clip, std::move(copied));
}

ovist_runtime::Task<CommandResult<std::vector<ovist_protocol::AudioTrackId>>> clip_audio_tracks(
    OrchestratorServices& services, ovist_protocol::ClipId clip) {
  auto loaded = co_await library::clips::clip_audio_tracks(services.library, clip);
  if (!loaded) co_return std::unexpected(library_error(loaded.error()));
  if (!*loaded) co_return std::unexpected(commands::errors::no_clip(clip));
  // The first dereference opens the result, the second the optional inside it; both were checked
  // above.
  co_return std::move(**loaded);
}

ovist_runtime::Task<CommandResult<Mixes>> export_mixes(OrchestratorServices& services, ovist_protocol::ClipId clip,
                                                       pl::MediaRange range,
                                                       std::optional<std::vector<pl::AudioTrackMix>> given) {
  pl::MuteTarget target(pl::ClipMutes{clip});
  auto listed = co_await library::mutes::list_mute_ranges(services.library, std::move(target));
  if (!listed) co_return std::unexpected(library_error(listed.error()));
  // No list counts as an empty one here; a clip that does not exist is reported by
  // clip_audio_tracks just below.
  auto stored = listed->value_or(std::vector<pl::MuteRange>{});
  auto tracks = co_await clip_audio_tracks(services, clip);
  if (!tracks) co_return std::unexpected(std::move(tracks.error()));
  // The last argument is the start of the range here but zero in session_export_mixes; the two
  // calls are not interchangeable.
  auto mixes = pl::mute::apply_ranges(given, stored, range.start, range.end, range.start);
  co_return Mixes{std::move(*tracks), std::move(mixes)};
}

ovist_runtime::Task<CommandResult<Mixes>> session_export_mixes(OrchestratorServices& services,
                                                               CaptureState& capture_state,
                                                               ovist_protocol::SessionId session, pl::MediaRange range,
                                                               std::optional<std::vector<pl::AudioTrackMix>> given) {
  pl::MuteTarget target(pl::SessionMutes{session});
  auto listed = co_await library::mutes::list_mute_ranges(services.library, std::move(target));
  if (!listed) co_return std::unexpected(library_error(listed.error()));
  auto stored = listed->value_or(std::vector<pl::MuteRange>{});
  // Looked up after the library was awaited and used up before the next await, so the pointer is
  // not held while other work could remove the record.
  if (const auto* record = capture::find_capture(capture_state, session)) {
    auto open = open_range_snapshot(*record);
    // Adds the mute still running to the stored ones, so an export from a session being recorded
    // covers it too: stored 1000 to 2000 and open since 5000 at position 8000 gives both spans.
    stored.insert(stored.end(), std::make_move_iterator(open.begin()), std::make_move_iterator(open.end()));
  }
  auto tracks = co_await session_audio_tracks(services, session);
  if (!tracks) co_return std::unexpected(std::move(tracks.error()));
  auto mixes = pl::mute::apply_ranges(given, stored, range.start, range.end, MediaTime{0});
  co_return Mixes{std::move(*tracks), std::move(mixes)};
}

}  // namespace ovist_recorder::orchestrator::mute
