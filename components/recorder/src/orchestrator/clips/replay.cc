// Saving replays, quick cuts and range cuts; session windows and range checks; the segment
// index of a session; clip state writes.
#include "orchestrator/clips/replay.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "engine/index.h"
#include "protocol/status/daemon_event.h"
#include "recorder/commands/command_errors.h"
#include "recorder/library/clips.h"
#include "recorder/library/sessions.h"
#include "runtime/log.h"
#include "orchestrator/capture/recording.h"
#include "orchestrator/capture/slot.h"
#include "orchestrator/clips/clip_creation.h"
#include "orchestrator/clips/log_target.h"
#include "orchestrator/state.h"
#include "orchestrator/status.h"

namespace ovist_recorder::orchestrator::clips {
namespace {

namespace pl = ovist_protocol::library;
namespace games = ovist_protocol::games;
using ovist_protocol::MediaTime;
using ovist_protocol::api::CommandError;
using ovist_protocol::status::DaemonEvent;
using ovist_protocol::status::DaemonEventKinds;

// Media times count microseconds; this converts whole seconds to them.
constexpr std::int64_t kSecond = 1'000'000;

CommandError no_capture() { return CommandError::conflict("no buffer or session is running"); }

// Stops at the smallest 64-bit value instead of overflowing, which would be undefined for signed
// integers. The check covers positive `b`; the caller here passes a product of unsigned seconds,
// so it is never negative.
std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  if (b > 0 && a < std::numeric_limits<std::int64_t>::min() + b) return std::numeric_limits<std::int64_t>::min();
  return a - b;
}

// Shared search behind the round and match windows. It walks backwards to the latest Start not
// after the live end, then forwards to the first End at or after that Start's time. Without such
// an End the round or match is still going on, and the window reaches to the live end.
template <class Start, class End>
std::optional<pl::MediaRange> last_window(const std::vector<games::GameEvent>& events, MediaTime live_end) {
  // The size serves as "no start found", since no valid index can equal it; an empty list ends up
  // there too.
  std::size_t anchor = events.size();
  for (std::size_t i = events.size(); i-- > 0;) {
    // Skips rather than stops: events stamped after the live end may stand last in the list, with
    // the wanted start before them.
    if (events[i].at.value > live_end.value) continue;
    if (!events[i].kind.template is<Start>()) continue;
    anchor = i;
    break;
  }
  if (anchor == events.size()) return std::nullopt;
  const auto at = events[anchor].at.value;
  // A start event at 60 s opens the window at 58 s; one at 1 s opens it at 0 instead of −1 s.
  const MediaTime start{std::max<std::int64_t>(at - 2 * kSecond, 0)};
  MediaTime end = live_end;
  for (const auto& e : events) {
    // Ends of earlier rounds or matches lie before `at` and are passed over. With a start at 60 s
    // and an end at 90 s, the window closes at 93 s when the live end is 120 s, but at 91 s when
    // the live end is 91 s.
    if (!e.kind.template is<End>() || e.at.value < at || e.at.value > live_end.value) continue;
    end = MediaTime{std::min(live_end.value, e.at.value + 3 * kSecond)};
    break;
  }
  // Guards against an empty window, as when both the start event and the live end are at 0.
  if (!(start.value < end.value)) return std::nullopt;
  return pl::MediaRange{start, end};
}

// Picks the round by the same rule as last_window, the last start in list order that is not after
// the live end, so the title names the round the window was built around. Both must change
// together.
std::string round_title(const std::vector<games::GameEvent>& events, MediaTime live_end) {
  for (auto it = events.rbegin(); it != events.rend(); ++it) {
    if (it->at.value > live_end.value) continue;
    if (const auto* r = it->kind.get<games::RoundStart>()) return fmt::format("Round {}", r->round);
  }
  return "This round";
}

std::string match_title(const std::vector<games::GameEvent>& events, MediaTime live_end) {
  for (auto it = events.rbegin(); it != events.rend(); ++it) {
    if (it->at.value > live_end.value) continue;
    if (const auto* m = it->kind.get<games::MatchStart>(); m && m->map) return fmt::format("Match on {}", *m->map);
  }
  return "This match";
}

// What a replay is cut from: the session, where its footage ends and where its oldest kept
// segment starts.
struct ReplaySource {
  ovist_protocol::SessionId session;
  MediaTime end{};
  MediaTime first{};
};

// A capture that reports no buffer start is treated as reaching back to 0.
ReplaySource source_of(const capture::CaptureRecord& record) {
  return {record.session_id, capture::capture_position(record), capture::buffer_start(record).value_or(MediaTime{0})};
}

// The running capture; else the buffer a start under way takes over from, which records until
// then; else the capture that ended by itself within the buffer length, up to what it sealed.
std::optional<ReplaySource> replay_source(const Orchestrator& o) {
  if (const auto* record = capture::running(o)) return source_of(*record);
  // A pending start names its outgoing capture by session only, so the record has to be looked up
  // and may be gone; the search then goes on to the ended capture.
  if (const auto* pending = capture::starting(o); pending && pending->outgoing)
    if (const auto* record = capture::find_capture(o, *pending->outgoing)) return source_of(*record);
  const auto& ended = o.ended_by_itself;
  if (!ended || !ended->index) return std::nullopt;
  // Measured on the steady clock, so a change of the system time neither extends nor cuts short
  // the period in which the ended capture can still be saved.
  const auto since = std::chrono::steady_clock::now() - ended->ended_at;
  if (since > std::chrono::microseconds(o.settings.capture.buffer.value)) return std::nullopt;
  const auto kept = ended->index->list();
  // Also keeps front() below valid, which an empty list would not allow.
  if (kept.empty()) return std::nullopt;
  OVIST_LOG_INFO(kTarget, "saving a replay of a capture that had ended", {"session_id", ended->session_id.to_string()});
  return ReplaySource{ended->session_id, ended->index->sealed_until(), kept.front().start};
}

}  // namespace

ovist_runtime::Task<CommandResult<pl::Clip>> save_replay(Orchestrator& o, pl::ClipOrigin origin,
                                                         std::uint32_t seconds) {
  // Checked ahead of the source, so a zero request gets the same answer whether or not anything is
  // recording.
  if (seconds == 0) co_return std::unexpected(CommandError::bad_request("seconds must be at least 1"));
  const auto source = replay_source(o);
  if (!source) co_return std::unexpected(no_capture());
  const MediaTime end = source->end;
  // The start never goes back past the oldest kept segment. With footage from 70 s to 100 s, a
  // request for 20 seconds gives 80–100 s, and one for 60 seconds gives 70–100 s, shorter than
  // asked but not an error.
  const MediaTime start{std::max(saturating_sub(end.value, std::int64_t{seconds} * kSecond), source->first.value)};
  // Reached when the source's end is not past its first kept position, as right after a start.
  if (start.value >= end.value) co_return std::unexpected(CommandError::conflict("nothing has been captured yet"));
  ClipRequest request{std::nullopt, std::move(origin), source->session, pl::MediaRange{start, end},
                      ovist_protocol::jobs::CutPrecision::keyframe};
  co_return co_await create_clip(o, std::move(request));
}

ovist_runtime::Task<CommandResult<pl::Clip>> quick_cut(Orchestrator& o, pl::QuickCut kind) {
  if (const auto* last = kind.get<pl::LastSeconds>()) {
    // Read before the move below: `last` points into `kind` and must not be used once its contents
    // have been moved away.
    const auto seconds = last->seconds;
    pl::ClipOrigin origin(pl::QuickCutOrigin{std::move(kind)});
    co_return co_await save_replay(o, std::move(origin), seconds);
  }
  // Kept as a flag because `kind` is moved into the origin later, while the choice is still needed
  // for the window, the error text and the title.
  const bool round = kind.is<ovist_protocol::json::Unit<"thisRound">>();
  const auto* record = capture::running(o);
  if (!record) co_return std::unexpected(no_capture());
  // Everything needed from the record is copied out before the first co_await. While this
  // coroutine is suspended the capture can stop or be replaced, so `record` must not be read
  // afterwards.
  const MediaTime live_end = capture::capture_position(*record);
  const auto first = capture::buffer_start(*record);
  const auto session = record->session_id;
  auto events = co_await library::sessions::list_game_events(o.library, session);
  if (!events) co_return std::unexpected(CommandError::internal(events.error().message()));
  const auto window = round ? last_round_range(*events, live_end) : last_match_range(*events, live_end);
  // The events were read but hold no matching start up to the live end; a failed read was already
  // answered as an internal error.
  if (!window)
    co_return std::unexpected(
        CommandError::not_found(fmt::format("no {} was detected in this session", round ? "round" : "match")));
  const MediaTime floor = first.value_or(MediaTime{0});
  // Footage from the beginning of a long round may already have left the buffer. For a window of
  // 58–93 s and a buffer from 70 s, the clip is 70–93 s; with a buffer from 95 s nothing of the
  // window is left, and the request is refused as expired.
  const MediaTime start{std::max(window->start.value, floor.value)};
  if (start.value >= window->end.value) co_return std::unexpected(CommandError::expired(window->start, floor));
  ClipRequest request{round ? round_title(*events, live_end) : match_title(*events, live_end),
                      pl::ClipOrigin(pl::QuickCutOrigin{std::move(kind)}), session, pl::MediaRange{start, window->end},
                      ovist_protocol::jobs::CutPrecision::keyframe};
  co_return co_await create_clip(o, std::move(request));
}

ovist_runtime::Task<CommandResult<pl::Clip>> cut_range(Orchestrator& o, ovist_protocol::SessionId session,
                                                       pl::MediaRange range,
                                                       ovist_protocol::jobs::CutPrecision precision,
                                                       std::optional<std::string> title) {
  // The orchestrator is passed twice because it stands for both the services and the capture state
  // that the callee takes separately.
  auto window = co_await session_segments(o, o, session);
  if (!window) co_return std::unexpected(std::move(window.error()));
  auto accepted = check_range_in_session(range, *window);
  if (!accepted) co_return std::unexpected(std::move(accepted.error()));
  // Uses the accepted range, not the requested one, since the end may have been brought back to
  // the end of the session.
  ClipRequest request{std::move(title), pl::ClipOrigin(pl::TimelineCutOrigin{}), session, *accepted, precision};
  co_return co_await create_clip(o, std::move(request));
}

std::optional<pl::MediaRange> last_round_range(const std::vector<games::GameEvent>& events, MediaTime live_end) {
  return last_window<games::RoundStart, games::RoundEnd>(events, live_end);
}

std::optional<pl::MediaRange> last_match_range(const std::vector<games::GameEvent>& events, MediaTime live_end) {
  return last_window<games::MatchStart, games::MatchEnd>(events, live_end);
}

ovist_runtime::Task<CommandResult<SessionWindow>> session_segments(OrchestratorServices& services,
                                                                   CaptureState& capture_state,
                                                                   ovist_protocol::SessionId session) {
  // A live capture is asked first, and the library is not consulted for it. `ended` keeps its
  // default of false here, which makes check_range_in_session refuse a range past the sealed end
  // instead of shortening it.
  if (const auto* record = capture::find_capture(capture_state, session)) {
    SessionWindow live;
    live.available_from = capture::buffer_start(*record);
    // Before the capture has an index nothing counts as sealed, so any valid range is answered as
    // not yet available.
    live.sealed_until = record->index ? record->index->sealed_until() : MediaTime{0};
    co_return live;
  }
  auto stored = co_await library::sessions::live_window(services.library, session);
  if (!stored) co_return std::unexpected(CommandError::internal(stored.error().message()));
  // Two levels of failure: the outer result says the library could not be read, the inner optional
  // that it knows no such session.
  if (!*stored) co_return std::unexpected(commands::errors::no_session(session));
  co_return SessionWindow{(*stored)->first_start, (*stored)->sealed_until, (*stored)->ended};
}

// Tests the shape of the range first, then its end against the sealed media, then its start
// against what is still kept. The order decides which error a range with several problems gets.
CommandResult<pl::MediaRange> check_range_in_session(pl::MediaRange range, const SessionWindow& window) {
  if (!(range.start.value >= 0 && range.end.value > range.start.value))
    return std::unexpected(CommandError::bad_request("range must be non-empty and start at or after 0"));
  if (window.ended) {
    // For a session that ended at 100 s, 90–120 s becomes 90–100 s, while 100–110 s is refused.
    // Refusing first guarantees that the clamp below cannot produce an empty range.
    if (range.start.value >= window.sealed_until.value)
      return std::unexpected(CommandError::bad_request(
          fmt::format("range starts after the session ended at {} µs", window.sealed_until.value)));
    range.end = MediaTime{std::min(range.end.value, window.sealed_until.value)};
  } else if (range.end.value > window.sealed_until.value) {
    // A live session is not clamped: the missing part may still be recorded, so the caller is told
    // how far the media is sealed.
    return std::unexpected(CommandError::not_yet_available(range.end, window.sealed_until));
  }
  // With no kept segment every range is expired, and the sealed end is then given as the earliest
  // position.
  if (window.available_from && range.start.value >= window.available_from->value) return range;
  return std::unexpected(CommandError::expired(range.start, window.available_from.value_or(window.sealed_until)));
}

ovist_runtime::Task<CommandResult<std::shared_ptr<ovist_engine::index::SegmentIndex>>> open_segment_store(
    OrchestratorServices& services, CaptureState& capture_state, ovist_protocol::SessionId session) {
  // Sharing the capture's own index lets the caller see the segments as the recording sees them. A
  // capture that has no index yet falls through to the session's folder.
  if (const auto* record = capture::find_capture(capture_state, session); record && record->index)
    co_return record->index;
  auto dir = co_await library::sessions::session_dir(services.library, session);
  if (!dir) co_return std::unexpected(CommandError::internal(dir.error().message()));
  if (!*dir) co_return std::unexpected(commands::errors::no_session(session));
  auto opened = capture_state.segment_indexes.open_session_dir(**dir, session);
  if (!opened) co_return std::unexpected(CommandError::internal(opened.error().text()));
  co_return std::move(*opened);
}

// Runs load, change, store and publish in this order, so listeners hear of a state only after the
// library has accepted it. It returns nothing, so callers cannot tell whether the write succeeded.
ovist_runtime::Task<void> set_clip_state(OrchestratorServices& services, ovist_protocol::ClipId clip,
                                         pl::ClipState state) {
  auto loaded = co_await library::clips::get_clip(services.library, clip);
  if (!loaded) {
    OVIST_LOG_ERROR(kTarget, "cannot load clip", {"clip_id", clip.to_string()}, {"err", loaded.error().message()});
    co_return;
  }
  // The clip is no longer in the library, so there is nothing to update and nothing to log.
  if (!*loaded) co_return;
  auto changed = std::move((*loaded)->clip);
  changed.state = std::move(state);
  auto stored = co_await library::clips::update_clip_media(services.library, changed);
  if (!stored) {
    OVIST_LOG_ERROR(kTarget, "cannot persist clip state", {"clip_id", clip.to_string()},
                    {"err", stored.error().message()});
    co_return;
  }
  // The record is given away here, after its last use; the event carries the whole clip, not just
  // the new state.
  publish_event(services, DaemonEvent(DaemonEventKinds::ClipUpdated{std::move(changed)}));
}

}  // namespace ovist_recorder::orchestrator::clips
