/*
 * Ends a match and builds its summary from the shared state, either for an observation or when the
 * derivation finishes. Both paths use close_match, which closes the streak, takes the counts and
 * resets the match section before it decides whether a summary is due.
 */
#include <algorithm>

#include "derive/state.h"

namespace ovist_events::derive {

namespace games = ovist_protocol::games;

void close_match(DeriveState::Impl& s, std::int64_t end, std::optional<MatchResult> result, bool record,
                 std::vector<EngineOutput>& out) {
  if (auto request = close_streak(s)) out.push_back(std::move(*request));
  const bool had_match = s.match_start.has_value() || s.first_activity.has_value();
  // The 0 is reached only when had_match is false, and then no summary is made.
  const std::int64_t start = s.match_start ? *s.match_start : s.first_activity.value_or(0);
  games::MatchSummary summary;
  summary.map = std::move(s.map);
  summary.mode = std::move(s.mode);
  summary.kills = s.kills;
  summary.deaths = s.deaths;
  summary.assists = s.assists;
  // Comes after the values are taken and before the early return, so the section is cleared even
  // when no summary follows.
  s.reset_match();
  if (record) s.last_match_end = end;
  if (!had_match || end <= start) return;
  summary.range = {MediaTime{start}, MediaTime{end}};
  summary.result = std::move(result);
  out.push_back(engine::output::Match{std::move(summary)});
}

std::vector<EngineOutput> finish(DeriveState& state, MediaTime now) {
  auto& s = state.impl();
  std::vector<EngineOutput> out;
  if (auto request = close_streak(s)) out.push_back(std::move(*request));
  // A match that only had activity, without a start, is left without a summary.
  if (s.match_start) {
    // `now` can lie behind the last activity: with now at 900 and activity at 1000 the match ends
    // at 1000.
    const std::int64_t end = s.last_activity ? std::max(now.value, *s.last_activity) : now.value;
    close_match(s, end, std::nullopt, false, out);
  }
  return out;
}

}  // namespace ovist_events::derive
