// Clip titles from their origin and round tags from the session's round statistics.
#include "orchestrator/clips/labels.h"

#include <algorithm>

#include <fmt/format.h>

namespace ovist_recorder::orchestrator::clips {
namespace {

namespace pl = ovist_protocol::library;
namespace games = ovist_protocol::games;
using ovist_protocol::MediaTime;

// Whole minutes, a colon, the remaining whole seconds as two digits: 75 s gives "1:15".
std::string clock_text(MediaTime t) {
  // The value counts microseconds, and integer division drops the fraction, so 59,999,999 gives
  // "0:59". Minutes are not rolled over into hours: 3,725 s gives "62:05".
  const std::int64_t seconds = t.value / 1'000'000;
  return fmt::format("{}:{:02}", seconds / 60, seconds % 60);
}

// Visitor over the event variant. std::visit needs a call that fits each alternative, so an event
// kind added without an overload here stops the build instead of yielding an empty title.
struct EventLabel {
  std::string operator()(const games::MatchStart&) const { return "Match start"; }
  std::string operator()(const games::MatchEnd&) const { return "Match end"; }
  std::string operator()(const games::RoundStart& r) const { return fmt::format("Round {} start", r.round); }
  std::string operator()(const games::RoundEnd& r) const {
    // An unset result counts like a lost one: both give "Round 4 end", and only a known win gives
    // "Round 4 won".
    return r.won.value_or(false) ? fmt::format("Round {} won", r.round) : fmt::format("Round {} end", r.round);
  }
  std::string operator()(const games::Kill& k) const {
    // The streak takes precedence over the headshot: a headshot with streak 3 is "3-kill streak",
    // while a streak of 0 or 1 falls through to the single-kill titles.
    if (k.streak >= 2) return fmt::format("{}-kill streak", k.streak);
    return k.headshot ? "Headshot" : "Kill";
  }
  std::string operator()(const games::Assist&) const { return "Assist"; }
  std::string operator()(const games::Death&) const { return "Death"; }
  std::string operator()(const games::Objective& o) const { return o.name; }
  std::string operator()(const games::Scene& s) const { return s.scene; }
  std::string operator()(const games::Bookmark&) const { return "Bookmark"; }
  std::string operator()(const games::Custom& c) const { return c.name; }
};

std::string quick_cut_label(const pl::QuickCut& kind) {
  if (const auto* last = kind.get<pl::LastSeconds>()) return fmt::format("Last {} seconds", last->seconds);
  if (kind.is<ovist_protocol::json::Unit<"thisRound">>()) return "This round";
  return "This match";
}

}  // namespace

std::string game_event_label(const pl::ClipOrigin& origin, MediaTime start, MediaTime end) {
  if (const auto* hotkey = origin.get<pl::HotkeyOrigin>()) return fmt::format("Last {} seconds", hotkey->seconds);
  if (const auto* quick = origin.get<pl::QuickCutOrigin>()) return quick_cut_label(quick->kind);
  if (const auto* automatic = origin.get<pl::AutoOrigin>()) return std::visit(EventLabel{}, automatic->event.value);
  // The remaining origins are named by their range; this is the one case that reads start and end.
  return fmt::format("Clip {}\u2013{}", clock_text(start), clock_text(end));
}

std::vector<std::string> round_labels(const std::vector<games::MatchSummary>& matches, MediaTime start,
                                      MediaTime end) {
  // Points into `matches`, which the caller keeps alive for the whole call, so no round is copied.
  const games::RoundStats* best = nullptr;
  std::int64_t best_overlap = 0;
  for (const auto& match : matches) {
    if (!match.server) continue;
    for (const auto& round : match.server->rounds) {
      if (!round.range) continue;
      const std::int64_t overlap =
          std::min(end.value, round.range->end.value) - std::max(start.value, round.range->start.value);
      // Rounds that merely touch the clip have overlap 0 and are dropped. Equal overlaps pass on
      // to replace the earlier choice: for a clip of 10–20 s, rounds at 0–15 s and 15–30 s both
      // overlap by 5 s, and the second wins.
      if (overlap < 1 || overlap < best_overlap) continue;
      best = &round;
      best_overlap = overlap;
    }
  }
  if (!best) return {};
  std::vector<std::string> tags{fmt::format("Round {}", best->round)};
  // Map and result are each left out when unknown, so the list holds one to three tags, always in
  // this order.
  if (best->map) tags.push_back(*best->map);
  if (best->won) tags.emplace_back(*best->won ? "Won" : "Lost");
  return tags;
}

}  // namespace ovist_recorder::orchestrator::clips
