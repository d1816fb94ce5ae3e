// Attaching a match's rounds, the clips' round labels and the calibration they feed, and that
// calibration read back at start-up.
#include "orchestrator/corvane_rounds/attach.h"

#include <algorithm>

#include "events/kill_calibration.h"
#include "events/server_rounds.h"
#include "protocol/games/kill_calibration.h"
#include "recorder/library/clips.h"
#include "recorder/library/sessions.h"
#include "runtime/log.h"
#include "orchestrator/capture/recording.h"
#include "orchestrator/clips/labels.h"
#include "orchestrator/corvane_rounds/rounds.h"
#include "orchestrator/recovery/recovery.h"
#include "orchestrator/state.h"
#include "orchestrator/status.h"

namespace ovist_recorder::orchestrator::corvane_rounds {
namespace {

namespace pl = ovist_protocol::library;
namespace games = ovist_protocol::games;
using ovist_runtime::Task;

// The clips labelled after one match, at most.
constexpr std::size_t kMaxLabelledClips = 500;

// The session's clips, up to the cap, page by page.
Task<library::LibraryResult<std::vector<pl::Clip>>> session_clips(library::Library library, ovist_protocol::SessionId id) {
  // Gathers the pages into one list. An error on a later page drops what earlier pages gave, so
  // the caller gets either the whole capped list or the error.
  std::vector<pl::Clip> out;
  std::optional<std::string> cursor;
  while (out.size() < kMaxLabelledClips) {
    pl::LibraryQuery query;
    query.session_id = id;
    query.cursor = cursor;
    // The last page asks only for the room left: with 450 clips held, the limit is at most 50.
    query.limit = static_cast<std::uint32_t>(std::min<std::size_t>(pl::kMaxPageSize, kMaxLabelledClips - out.size()));
    auto page = co_await library::clips::search(library, std::move(query));
    if (!page) co_return std::unexpected(std::move(page.error()));
    for (auto& clip : page->clips) out.push_back(std::move(clip));
    if (!page->next_cursor) break;
    cursor = std::move(page->next_cursor);
  }
  // Holds the cap even if a page brings more clips than were asked for.
  if (out.size() > kMaxLabelledClips) out.resize(kMaxLabelledClips);
  co_return out;
}

// Adds the round labels a clip's time range earns and keeps the tags it has. Running it again over
// the same matches adds nothing, because a label already present is skipped. Labels are never
// taken away here.
Task<void> label_clips(OrchestratorServices& services, const ovist_protocol::SessionId& session_id,
                       const std::vector<games::MatchSummary>& matches) {
  auto clips = co_await session_clips(services.library, session_id);
  if (!clips) {
    OVIST_LOG_WARN(kLogTarget, "cannot list clips to label", {"session_id", session_id.to_string()},
                   {"err", clips.error().message()});
    co_return;
  }
  for (auto& clip : *clips) {
    bool grew = false;
    for (auto& label : clips::round_labels(matches, clip.range.start, clip.range.end)) {
      if (std::find(clip.tags.begin(), clip.tags.end(), label) != clip.tags.end()) continue;
      clip.tags.push_back(std::move(label));
      grew = true;
    }
    // A clip that gained no label is neither written nor announced.
    if (!grew) continue;
    auto stored = co_await library::clips::update_clip_media(services.library, clip);
    if (!stored) {
      OVIST_LOG_WARN(kLogTarget, "cannot label clip", {"clip_id", clip.id.to_string()}, {"err", stored.error().message()});
      // One clip that can't be stored doesn't stop the rest; skipping ahead also keeps its unsaved
      // tags from being announced.
      continue;
    }
    publish_event(services,
                  ovist_protocol::status::DaemonEvent{ovist_protocol::status::DaemonEventKinds::ClipUpdated{clip}});
  }
}

// Feeds the new samples into the game's calibration and compares the threshold from before with
// the one after, so a log line appears only when it changed. The calibrations of all games are
// then written together under one key.
Task<void> calibrate(OrchestratorServices& services, GamesState& games_state, const std::string& game,
                     std::vector<games::KillSample> samples) {
  // Indexing creates an empty calibration for a game seen for the first time.
  auto& calibration = games_state.kill_calibrations[game];
  const auto before = ovist_events::kill_calibration::calibrate(calibration);
  ovist_events::kill_calibration::add_samples(calibration, std::move(samples));
  const auto after = ovist_events::kill_calibration::calibrate(calibration);
  // A threshold lost is news too: the game's vision kills go back to the pack's own threshold.
  if (before != after) {
    if (after) OVIST_LOG_INFO(kLogTarget, "vision kill threshold calibrated", {"game", game}, {"threshold", *after});
    else OVIST_LOG_INFO(kLogTarget, "vision kill threshold calibrated", {"game", game});
  }
  auto kept = co_await services.library.set_meta(std::string(games::kCalibrationKey),
                                                 games::write_calibrations(games_state.kill_calibrations));
  // A failed write is only logged: the new samples stay in `games_state` and go out with the next
  // successful write.
  if (!kept) OVIST_LOG_WARN(kLogTarget, "cannot keep the event calibration", {"err", kept.error().message()});
}

}  // namespace

// Runs in a fixed order: the matches are stored first, then the session is loaded into the capture
// state, the clips are labelled and the calibration is fed. A failure up to the store ends it with
// nothing changed; after that, labelling and calibration log their own failures and undo nothing.
Task<void> attach_rounds(OrchestratorServices& services, CaptureState& capture_state, GamesState& games_state,
                         messages::RoundsFound found) {
  const auto id = found.session_id.to_string();
  auto loaded = co_await library::sessions::get_session(services.library, found.session_id);
  if (!loaded) {
    OVIST_LOG_ERROR(kLogTarget, "cannot record match rounds", {"session_id", id}, {"err", loaded.error().message()});
    co_return;
  }
  // A session that no longer exists is no error; its rounds are dropped without a log line.
  if (!*loaded) co_return;
  pl::Session session = std::move(**loaded);
  auto match = std::find_if(session.matches.begin(), session.matches.end(), [&](const games::MatchSummary& m) {
    // The match is found by its exact start, and one that already has `server` set doesn't count,
    // so a result for such a match ends here.
    return m.range.start == found.match_start && !m.server;
  });
  if (match == session.matches.end()) co_return;
  auto events = co_await library::sessions::list_game_events(services.library, found.session_id);
  if (!events) {
    OVIST_LOG_ERROR(kLogTarget, "cannot record match rounds", {"session_id", id}, {"err", events.error().message()});
    co_return;
  }
  // Only an ended session has a final duration to give as the limit; for any other state it stays
  // empty.
  std::optional<std::int64_t> limit;
  if (const auto* ended = session.state.get<pl::EndedSession>()) limit = ended->duration.value;
  const ovist_events::server_rounds::ClockAnchor anchor{found.anchor_ms, found.anchor_media.value};
  auto attached = ovist_events::server_rounds::attach(*match, found.rounds, *events, anchor, limit);
  if (!attached) co_return;
  *match = std::move(attached->summary);
  // The new summary may start at another time than the one it replaced, so the order by start is
  // restored before storing. Matches with equal starts keep their order. The sort can move
  // elements, so `match` may no longer point at the attached match afterwards.
  std::stable_sort(session.matches.begin(), session.matches.end(),
                   [](const games::MatchSummary& a, const games::MatchSummary& b) { return a.range.start < b.range.start; });
  auto stored = co_await library::sessions::set_matches(services.library, found.session_id, session.matches);
  if (!stored) {
    OVIST_LOG_ERROR(kLogTarget, "cannot record match rounds", {"session_id", id}, {"err", stored.error().message()});
    co_return;
  }
  OVIST_LOG_INFO(kLogTarget, "match rounds attached from Corvane", {"session_id", id}, {"rounds", found.rounds.size()});
  co_await capture::load_session(services, capture_state, found.session_id);

  // Takes all the session's matches, not just the attached one, so clips of other matches can gain
  // missing labels too.
  co_await label_clips(services, found.session_id, session.matches);

  // Calibrations are kept by game id, so a session without a game has nowhere to put its samples.
  if (!session.game || attached->samples.empty()) co_return;
  co_await calibrate(services, games_state, session.game->id.value, std::move(attached->samples));
}

// A failed read, a missing value and an unreadable one all give empty calibrations, so start-up
// goes on without them. An unreadable value isn't erased here; the next calibration that is stored
// replaces it under the same key.
ovist_runtime::Task<ovist_protocol::games::KillCalibrations> load_kill_calibrations(library::Library library) {
  auto stored = co_await library.meta(std::string(games::kCalibrationKey));
  if (!stored) {
    OVIST_LOG_WARN(kLogTarget, "cannot load the event calibration", {"err", stored.error().message()});
    co_return ovist_protocol::games::KillCalibrations{};
  }
  if (!*stored) co_return ovist_protocol::games::KillCalibrations{};
  auto read = ovist_protocol::games::read_calibrations(**stored);
  if (!read) {
    OVIST_LOG_WARN(kLogTarget, "unreadable event calibration; starting over", {"err", read.error().display()});
    co_return ovist_protocol::games::KillCalibrations{};
  }
  co_return std::move(*read);
}

}  // namespace ovist_recorder::orchestrator::corvane_rounds
