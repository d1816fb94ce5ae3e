// The rounds a game's service reports for a recorded match, joined to the recorder's own view of
// it: the tournament that lies over the match, the rounds on the session clock, and the match
// summary corrected from them. Pure; arithmetic on service data is checked.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "events/kill_calibration.h"
#include "protocol/games/corvane_round.h"
#include "protocol/games/game_event.h"
#include "protocol/games/match_summary.h"
#include "protocol/games/round_stats.h"
#include "protocol/library/media_range.h"

namespace ovist_events::server_rounds {

// One instant of the session on both clocks.
struct ClockAnchor {
  std::int64_t wall_ms = 0;
  std::int64_t media_us = 0;
};

// The match window is widened by this much on both sides before tournaments are weighed.
inline constexpr std::int64_t kWindowSlackMs = 180'000;

// The rounds of the tournament with the largest overlap of the widened match (a later id wins a
// tie), sorted by start time; none without an overlapping tournament.
std::optional<std::vector<ovist_protocol::games::CorvaneRound>> pick_match(std::span<const ovist_protocol::games::CorvaneRound> rounds, ovist_protocol::library::MediaRange match,
                                                ClockAnchor anchor);

// One `RoundStats` a round, numbered from 1 in list order. A round's range starts no earlier than
// 0 and ends no later than `limit`; a round with no length there, or whose times leave the
// 64-bit range, has none.
std::vector<ovist_protocol::games::RoundStats> to_round_stats(std::span<const ovist_protocol::games::CorvaneRound> rounds, ClockAnchor anchor,
                                                              std::optional<std::int64_t> limit);

struct Attached {
  ovist_protocol::games::MatchSummary summary;
  std::vector<ovist_protocol::games::KillSample> samples;
};

// The summary with the service's rounds attached, and the match's kill samples; none without
// rounds. Kill and death sums saturate.
std::optional<Attached> attach(const ovist_protocol::games::MatchSummary& summary, std::span<const ovist_protocol::games::CorvaneRound> rounds,
                               std::span<const ovist_protocol::games::GameEvent> events, ClockAnchor anchor,
                               std::optional<std::int64_t> limit);

}  // namespace ovist_events::server_rounds
