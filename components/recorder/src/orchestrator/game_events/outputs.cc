// Storing engine outputs: events, match summaries, ranks and failed sources.
#include "orchestrator/game_events/outputs.h"

#include <algorithm>
#include <functional>
#include <type_traits>
#include <variant>

#include "recorder/library/sessions.h"
#include "runtime/log.h"
#include "orchestrator/capture/automatic.h"
#include "orchestrator/capture/recording.h"
#include "orchestrator/capture/slot.h"
#include "orchestrator/game_events/auto_clip.h"
#include "orchestrator/game_events/start.h"
#include "orchestrator/state.h"
#include "orchestrator/status.h"

namespace ovist_recorder::orchestrator::game_events {
namespace {

namespace output = ovist_events::engine::output;
namespace games = ovist_protocol::games;
namespace st = ovist_protocol::status;
using ovist_protocol::SessionId;

// A match's identity in its session: the start of its server record's detected range when it
// has one, else the start of its own range.
ovist_protocol::MediaTime match_identity(const games::MatchSummary& match) {
  if (match.server) return match.server->detected.range.start;
  return match.range.start;
}

ovist_runtime::Task<void> on_event(OrchestratorServices& services, const SessionId& session_id, output::Event event) {
  auto recorded = co_await capture::record_marker_event(services, std::move(event.event));
  if (!recorded)
    OVIST_LOG_ERROR(kLogTarget, "cannot record game event", {"session_id", session_id.to_string()},
                    {"err", recorded.error().to_api_error().message});
}

// Edits a stored session's matches and shows the session anew; `edit` returns false when it
// changed nothing. `failure` is the message logged when the library cannot be read or written.
ovist_runtime::Task<void> edit_matches(OrchestratorServices& services, CaptureState& capture_state,
                                       SessionId session_id, std::string_view failure,
                                       std::function<bool(std::vector<games::MatchSummary>&)> edit) {
  // The match list is read, changed in memory and written back whole. Both the read and the write
  // suspend, so `session_id` is taken by value and `edit` is owned by this coroutine.
  auto loaded = co_await library::sessions::get_session(services.library, session_id);
  if (!loaded) {
    OVIST_LOG_ERROR(kLogTarget, failure, {"session_id", session_id.to_string()}, {"err", loaded.error().message()});
    co_return;
  }
  // The read worked but there is no such session, so there is nothing to edit and nothing is
  // logged.
  if (!*loaded) co_return;
  auto matches = std::move((*loaded)->matches);
  // An edit that changed nothing skips both the write and the reload below.
  if (!edit(matches)) co_return;
  auto stored = co_await library::sessions::set_matches(services.library, session_id, std::move(matches));
  if (!stored) {
    OVIST_LOG_ERROR(kLogTarget, failure, {"session_id", session_id.to_string()}, {"err", stored.error().message()});
    co_return;
  }
  // Reached only after a successful write, so the reload reads the list just stored; after a
  // failed write the shown session is left alone.
  co_await capture::load_session(services, capture_state, session_id);
}

// Adds the summary to the session's stored list through edit_matches, which does the loading,
// storing and logging.
ovist_runtime::Task<void> on_match(OrchestratorServices& services, CaptureState& capture_state,
                                   const SessionId& session_id, output::Match match) {
  // The lambda owns the summary because it runs only after edit_matches has resumed from its first
  // read.
  auto add = [summary = std::move(match.summary)](std::vector<games::MatchSummary>& matches) {
    matches.push_back(summary);
    // Keeps the list ordered by range start even when matches arrive out of order: with 10 and 30
    // stored, a match starting at 20 ends up between them. The sort is stable, so one with an
    // equal start goes after those already there. Nothing is deduplicated.
    std::stable_sort(matches.begin(), matches.end(), [](const games::MatchSummary& a, const games::MatchSummary& b) {
      return a.range.start < b.range.start;
    });
    return true;
  };
  co_await edit_matches(services, capture_state, session_id, "cannot record match summary", std::move(add));
}

ovist_runtime::Task<void> on_source_ended(Orchestrator& state, const SessionId& session_id, output::SourceEnded ended) {
  // A source that ended without an error is a normal end and leaves the status untouched.
  if (!ended.error) co_return;
  auto* record = capture::running(state);
  // Outputs can still arrive while an engine is being stopped, when no capture or already another
  // one may be running. The problem is added only to the capture it belongs to.
  if (!record || record->session_id != session_id) co_return;
  record->problems.push_back(st::Problem{st::Problem::EventSourceFailed{std::move(ended.source), std::move(*ended.error)}});
  publish_status(state);
}

}  // namespace

// Picks the handler by the output's type and waits for it to finish. The handlers take the output
// by value but some hold the session id by reference, so the copy made here must live until the
// awaited task is done.
ovist_runtime::Task<void> on_engine_output(Orchestrator& state, messages::EngineOutput message) {
  const auto session_id = message.session_id;
  co_await std::visit(
      [&state, &session_id](auto& out) -> ovist_runtime::Task<void> {
        using O = std::decay_t<decltype(out)>;
        if constexpr (std::is_same_v<O, output::Event>)
          return on_event(state, session_id, std::move(out));
        else if constexpr (std::is_same_v<O, output::Match>)
          return on_match(state, state, session_id, std::move(out));
        else if constexpr (std::is_same_v<O, output::AutoClip>)
          return on_auto_clip(state, session_id, std::move(out));
        else {
          // The last branch accepts just this one type, so adding an alternative to the variant
          // breaks the build here until it gets a handler.
          static_assert(std::is_same_v<O, output::SourceEnded>, "an engine output without a handler");
          return on_source_ended(state, session_id, std::move(out));
        }
      },
      message.output);
}

// Sets a looked-up rank on one stored match. The start and the rank are copied into the lambda,
// which outlives the first suspension inside edit_matches.
ovist_runtime::Task<void> on_match_rank(OrchestratorServices& services, CaptureState& capture_state,
                                        messages::MatchRank message) {
  auto rank = [start = message.match_start, value = std::move(message.rank)](std::vector<games::MatchSummary>& matches) {
    auto found = std::find_if(matches.begin(), matches.end(),
                              [&](const games::MatchSummary& match) { return match_identity(match) == start; });
    // No stored match has this start: returning false makes edit_matches stop without a write or a
    // log line.
    if (found == matches.end()) return false;
    // A rank that is already there is replaced.
    found->rank = value;
    return true;
  };
  co_await edit_matches(services, capture_state, message.session_id, "cannot record match rank", std::move(rank));
}

}  // namespace ovist_recorder::orchestrator::game_events
