// Server rounds: picking the match's tournament, the rounds on the session clock, attaching.
#include "events/server_rounds.h"

#include <algorithm>
#include <limits>
#include <map>

namespace ovist_events::server_rounds {
namespace {

namespace games = ovist_protocol::games;
using I64 = std::int64_t;
__extension__ typedef __int128 I128;  // wide enough for any product or sum of two 64-bit times
constexpr I64 kMax = std::numeric_limits<I64>::max();
constexpr I64 kMin = std::numeric_limits<I64>::min();

I64 clamp128(I128 v) {
  if (v > kMax) return kMax;
  if (v < kMin) return kMin;
  return static_cast<I64>(v);
}

// (w − anchor wall) × 1000 + anchor media; none when it leaves the 64-bit range.
std::optional<I64> to_media(I64 wall_ms, ClockAnchor a) {
  // Widening before the subtraction keeps extreme times from overflowing. With anchor wall 1000 ms
  // and media 500 µs, wall 1250 ms gives 250 × 1000 + 500 = 250500 µs.
  const I128 v = (static_cast<I128>(wall_ms) - a.wall_ms) * 1000 + a.media_us;
  if (v > kMax || v < kMin) return std::nullopt;
  return static_cast<I64>(v);
}

// anchor wall + (m − anchor media) / 1000, truncating; saturating at the 64-bit ends.
I64 to_wall(I64 media_us, ClockAnchor a) {
  // Division truncates toward zero, so 1999 µs after the anchor adds 1 ms and 1999 µs before it
  // takes off 1 ms.
  return clamp128(static_cast<I128>(a.wall_ms) + (static_cast<I128>(media_us) - a.media_us) / 1000);
}

std::uint32_t saturating_sum(std::uint32_t a, std::uint32_t b) {
  // Compares `b` with the room left above `a`, because the sum itself could wrap.
  return b > std::numeric_limits<std::uint32_t>::max() - a ? std::numeric_limits<std::uint32_t>::max() : a + b;
}

// Prefers the map on which the rounds agree, then the summary's, then that of the first round that
// has one. Rounds without a map do not break agreement: A, none, A gives A, while A, B falls back
// to the summary.
std::optional<std::string> common_map(const games::MatchSummary& summary, std::span<const games::CorvaneRound> rounds) {
  const std::string* first = nullptr;
  bool all_same = true;
  for (const auto& r : rounds) {
    if (!r.map_variant) continue;
    if (!first) {
      first = &*r.map_variant;
    } else if (*first != *r.map_variant) {
      all_same = false;
    }
  }
  if (first && all_same) return *first;
  if (summary.map) return summary.map;
  if (first) return *first;
  return std::nullopt;
}

}  // namespace

// Groups the rounds by tournament and returns the whole group that overlaps the match longest,
// sorted by start, including its rounds outside the window. None when no round overlaps.
std::optional<std::vector<games::CorvaneRound>> pick_match(std::span<const games::CorvaneRound> rounds, ovist_protocol::library::MediaRange match,
                                                ClockAnchor anchor) {
  // The match is moved to wall time, where the rounds live, and widened at both ends; clamping
  // keeps the slack from overflowing.
  const I64 window_start = clamp128(static_cast<I128>(to_wall(match.start.value, anchor)) - kWindowSlackMs);
  const I64 window_end = clamp128(static_cast<I128>(to_wall(match.end.value, anchor)) + kWindowSlackMs);
  std::map<std::string, std::vector<games::CorvaneRound>> by_tournament;  // ascending byte order
  for (const auto& r : rounds) by_tournament[r.tournament_id].push_back(r);
  const std::vector<games::CorvaneRound>* best = nullptr;
  I128 best_overlap = 0;
  for (auto& [id, list] : by_tournament) {
    std::stable_sort(list.begin(), list.end(), [](const games::CorvaneRound& a, const games::CorvaneRound& b) { return a.started_at < b.started_at; });
    I128 overlap = 0;
    for (const auto& r : list) {
      // Negative for a round outside the window, which must not reduce the total. For a window of
      // 1000 to 5000, rounds 500 to 2000 and 4000 to 7000 add 1000 each.
      const I128 d = static_cast<I128>(std::min(window_end, r.ended_at)) - std::max(window_start, r.started_at);
      if (d > 0) overlap += d;
    }
    if (overlap <= 0) continue;
    // On a tie the later group wins, which is the greater id in the map's order.
    if (!best || overlap >= best_overlap) {
      best = &list;
      best_overlap = overlap;
    }
  }
  if (!best) return std::nullopt;
  return *best;
}

// Gives one entry per round, in input order and numbered from 1, so the rounds should arrive
// sorted as pick_match leaves them.
std::vector<games::RoundStats> to_round_stats(std::span<const games::CorvaneRound> rounds, ClockAnchor anchor,
                                              std::optional<std::int64_t> limit) {
  std::vector<games::RoundStats> out;
  out.reserve(rounds.size());
  std::uint32_t n = 0;
  for (const auto& r : rounds) {
    games::RoundStats s;
    s.round = ++n;
    s.round_id = r.round_id;
    s.started_at = ovist_protocol::UnixMillis{r.started_at};
    s.ended_at = ovist_protocol::UnixMillis{r.ended_at};
    auto start = to_media(r.started_at, anchor);
    auto end = to_media(r.ended_at, anchor);
    // A round keeps its entry but gets no range if a time does not convert or nothing remains
    // after clipping. With a limit of 10000, 8000 to 12000 becomes 8000 to 10000, and 11000 to
    // 12000 gets none.
    if (start && end) {
      if (*start < 1) start = 0;
      if (limit && *end > *limit) end = *limit;
      if (*start < *end)
        s.range = ovist_protocol::library::MediaRange{ovist_protocol::MediaTime{*start}, ovist_protocol::MediaTime{*end}};
    }
    s.map = r.map_variant;
    s.mode = r.mode;
    s.won = r.round_won;
    s.kills = r.kills;
    s.deaths = r.deaths;
    s.knocks = r.dbnos;
    s.damage = r.damage_done;
    s.revives = r.revives_done;
    s.respawns = r.respawns_done;
    out.push_back(std::move(s));
  }
  return out;
}

// Overlays server data on a copy of the detected summary. The rounds are expected to be ordered
// and from one tournament: the first supplies the id and preferred mode, the last ones the result.
std::optional<Attached> attach(const games::MatchSummary& summary, std::span<const games::CorvaneRound> rounds,
                               std::span<const games::GameEvent> events, ClockAnchor anchor,
                               std::optional<std::int64_t> limit) {
  if (rounds.empty()) return std::nullopt;
  auto stats = to_round_stats(rounds, anchor, limit);
  std::vector<kill_calibration::KillDetection> kills;
  for (const auto& e : events) {
    if (e.source != games::GameEventSource::vision || !e.kind.is<games::Kill>()) continue;
    // Half-open: a kill at the start counts, one at the end does not. This uses the detected
    // range, not the server's.
    if (e.at < summary.range.start || !(e.at < summary.range.end)) continue;
    kills.push_back({e.at, e.confidence});
  }
  // Needs `stats`, so it has to run before they are moved into the server record.
  auto samples = kill_calibration::match_samples(stats, kills);

  Attached out{summary, std::move(samples.samples)};
  auto& s = out.summary;
  const games::RoundStats* first_ranged = nullptr;
  const games::RoundStats* last_ranged = nullptr;
  for (const auto& r : stats) {
    if (!r.range) continue;
    if (!first_ranged) first_ranged = &r;
    last_ranged = &r;
  }
  std::optional<I64> start_offset;
  std::optional<I64> end_offset;
  // If one pointer is set, so is the other. When the test fails, the detected range stays and both
  // offsets remain unset.
  if (first_ranged && first_ranged->range->start < last_ranged->range->end) {
    s.range = ovist_protocol::library::MediaRange{first_ranged->range->start, last_ranged->range->end};
    // Detected minus server, in milliseconds: 5000000 µs against 3500000 µs gives 1500, so
    // positive means detected later. It reads `summary`, because `s.range` has just been
    // overwritten.
    start_offset = clamp128((static_cast<I128>(summary.range.start.value) - s.range.start.value) / 1000);
    end_offset = clamp128((static_cast<I128>(summary.range.end.value) - s.range.end.value) / 1000);
  }
  s.map = common_map(summary, rounds);
  s.mode = rounds.front().mode ? rounds.front().mode : summary.mode;
  // The latest round that states an outcome decides; if none does, the detected result stays.
  for (auto it = rounds.rbegin(); it != rounds.rend(); ++it) {
    if (!it->tournament_won) continue;
    s.result = *it->tournament_won ? games::MatchResult{games::Won{}} : games::MatchResult{games::Lost{}};
    break;
  }
  // Counts all rounds, also those without a media range.
  std::uint32_t kills_sum = 0;
  std::uint32_t deaths_sum = 0;
  for (const auto& r : rounds) {
    kills_sum = saturating_sum(kills_sum, r.kills);
    deaths_sum = saturating_sum(deaths_sum, r.deaths);
  }
  s.kills = kills_sum;
  s.deaths = deaths_sum;
  games::ServerMatch server;
  server.match_id = rounds.front().tournament_id;
  // `first_ranged` and `last_ranged` point into `stats` and must not be used after this move.
  server.rounds = std::move(stats);
  // Keeps the detected range and counts from the untouched `summary`, since `s` now carries the
  // server's values.
  server.detected = games::DetectedCounts{summary.range, summary.kills, summary.deaths, samples.outside, start_offset,
                                          end_offset};
  s.server = std::move(server);
  return out;
}

}  // namespace ovist_events::server_rounds
