/*
 * Ends kill streaks, on demand through close_streak or by elapsed time through tick, and turns
 * them into a clip request when a rule matches. tick also forgets observations too old to matter.
 */
#include "derive/state.h"
#include "events/derive/auto_clip.h"

namespace ovist_events::derive {

std::optional<EngineOutput> close_streak(DeriveState::Impl& s) {
  if (!s.pending_kill) return std::nullopt;
  GameEventKind last = std::move(*s.pending_kill);
  // Moving the value out leaves the optional filled, so without the reset the same streak could be
  // closed twice.
  s.pending_kill.reset();
  // Count and times stay until the next kill sets them.
  auto request =
      streak_request(s.rules(), s.streak_count, MediaTime{s.first_kill}, MediaTime{s.last_kill}, std::move(last));
  if (!request) return std::nullopt;
  return EngineOutput{std::move(*request)};
}

std::vector<EngineOutput> tick(DeriveState& state, MediaTime now) {
  auto& s = state.impl();
  std::vector<EngineOutput> out;
  // Windows of 2 s and 10 s keep entries for 20 s. The loop stops at the first entry young enough,
  // which relies on the oldest being in front.
  const Window keep = Window::twice_larger(s.dedupe_window, s.streak_window);
  while (!s.recent.empty() && keep.passed(s.recent.front().at, now.value)) s.recent.pop_front();
  if (s.pending_kill && s.streak_window.passed(s.last_kill, now.value)) {
    if (auto request = close_streak(s)) out.push_back(std::move(*request));
  }
  return out;
}

}  // namespace ovist_events::derive
