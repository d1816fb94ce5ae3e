// Automatic clips from the engine's auto-clip requests.
#include "orchestrator/game_events/auto_clip.h"

#include <algorithm>

#include "recorder/library/sessions.h"
#include "runtime/log.h"
#include "orchestrator/clips/clip_creation.h"
#include "orchestrator/clips/replay.h"
#include "orchestrator/game_events/start.h"
#include "orchestrator/state.h"

namespace ovist_recorder::orchestrator::game_events {
namespace {

namespace pl = ovist_protocol::library;

// Whether the user switched `rule` on for the session's game.
bool rule_enabled(const SettingsState& settings_state, const std::optional<pl::Session>& session,
                  const std::string& rule) {
  // A missing session and a session without a game both answer false, so the caller treats them
  // like a rule that is switched off rather than as an error.
  if (!session || !session->game) return false;
  for (const auto& game : settings_state.settings.games) {
    // Entries of other games and switched-off entries are passed over; the first enabled entry for
    // this game decides alone, even if a later one lists the rule.
    if (game.game != session->game->id || !game.enabled) continue;
    const auto& on = game.auto_clip_events;
    return std::find(on.begin(), on.end(), rule) != on.end();
  }
  return false;
}

}  // namespace

// The checks run from cheap to costly: the session and its rule first, then the segments, then the
// clip. Each failure is logged and ends the request; nothing is retried or reported back.
ovist_runtime::Task<void> on_auto_clip(Orchestrator& state, ovist_protocol::SessionId session_id,
                                       ovist_events::engine::output::AutoClip request) {
  const auto id = session_id.to_string();
  auto loaded = co_await library::sessions::get_session(state.library, session_id);
  if (!loaded) {
    OVIST_LOG_ERROR(kLogTarget, "cannot load session", {"session_id", id}, {"err", loaded.error().message()});
    co_return;
  }
  if (!rule_enabled(state, *loaded, request.rule)) {
    OVIST_LOG_DEBUG(kLogTarget, "auto clip rule not enabled", {"session_id", id}, {"rule", request.rule});
    co_return;
  }
  auto window = co_await clips::session_segments(state, state, session_id);
  if (!window) {
    OVIST_LOG_WARN(kLogTarget, "auto clip skipped", {"session_id", id}, {"err", window.error().to_api_error().message});
    co_return;
  }
  // Without a lower bound from the session the clip may start at 0, which leaves the requested
  // start as it is unless that is negative.
  const ovist_protocol::MediaTime earliest = window->available_from.value_or(ovist_protocol::MediaTime{0});
  // Only the start is moved. A request for 40 to 70 with media available from 55 becomes 55 to 70;
  // the end stays as requested.
  const pl::MediaRange range{std::max(request.start, earliest), request.end};
  // If media is available only from 80, the same request becomes 80 to 70 and is dropped here. An
  // empty range, such as 70 to 70, goes the same way.
  if (!(range.start < range.end)) {
    OVIST_LOG_INFO(kLogTarget, "auto clip range already expired", {"session_id", id}, {"rule", request.rule});
    co_return;
  }
  clips::ClipRequest clip{request.title, pl::ClipOrigin{pl::AutoOrigin{request.kind}}, session_id, range};
  auto created = co_await clips::create_clip(state, std::move(clip));
  if (!created)
    OVIST_LOG_WARN(kLogTarget, "auto clip failed", {"session_id", id}, {"err", created.error().to_api_error().message});
}

}  // namespace ovist_recorder::orchestrator::game_events
