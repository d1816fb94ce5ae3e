/*
 * Picks the pack's auto-clip rules that answer an event or a kill streak and turns them into clip
 * requests. A single event is tested against every rule, and each match goes on to
 * `auto_clip_rule_step`, so one event can give several requests. A streak goes through
 * `streak_rule`, which settles on one rule at most, and then to `auto_clip_title`. Nothing is kept
 * between calls; the chosen rules are pointers into the caller's vector.
 */
#include <string>
#include <type_traits>
#include <variant>

#include "events/derive/auto_clip.h"

namespace ovist_events::derive {

namespace games = ovist_protocol::games;

namespace {

using Trigger = pack::AutoClipTrigger;

bool matches(const Trigger& trigger, const GameEventKind& kind) {
  return std::visit(
      [&](const auto& t) {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, Trigger::KillStreak>) {
          // No single event completes a streak here; these triggers are chosen by count in
          // `streak_rule`.
          return false;
        } else if constexpr (std::is_same_v<T, Trigger::Death>) {
          return kind.is<games::Death>();
        } else if constexpr (std::is_same_v<T, Trigger::RoundEnd>) {
          const auto* e = kind.get<games::RoundEnd>();
          return e != nullptr && (!t.won || t.won == e->won);
        } else if constexpr (std::is_same_v<T, Trigger::MatchEnd>) {
          return kind.is<games::MatchEnd>();
        } else if constexpr (std::is_same_v<T, Trigger::Objective>) {
          const auto* e = kind.get<games::Objective>();
          return e != nullptr && e->name == t.name;
        } else {
          // A trigger type added without its own branch stops the build here instead of being
          // compared as a custom event.
          static_assert(std::is_same_v<T, Trigger::Custom>);
          const auto* e = kind.get<games::Custom>();
          return e != nullptr && e->name == t.name;
        }
      },
      trigger.value);
}

}  // namespace

std::vector<const pack::AutoClip*> auto_clip_rules_for(const std::vector<pack::AutoClip>& rules,
                                                       const GameEventKind& kind) {
  // The pointers keep rule order and hold only while `rules` is alive and not resized.
  std::vector<const pack::AutoClip*> out;
  for (const auto& rule : rules)
    if (matches(rule.trigger, kind)) out.push_back(&rule);
  return out;
}

std::vector<engine::output::AutoClip> auto_clip_requests(const std::vector<pack::AutoClip>& rules,
                                                         const GameEvent& event) {
  std::vector<engine::output::AutoClip> out;
  for (const auto* rule : auto_clip_rules_for(rules, event.kind))
    if (auto request = auto_clip_rule_step(*rule, event)) out.push_back(std::move(*request));
  return out;
}

const pack::AutoClip* streak_rule(const std::vector<pack::AutoClip>& rules, std::uint32_t count) {
  const pack::AutoClip* best = nullptr;
  std::uint32_t best_min = 0;
  for (const auto& rule : rules) {
    const auto* t = std::get_if<Trigger::KillStreak>(&rule.trigger.value);
    // With minimums 2, 3 and 5 and a count of 4, the 5 is skipped and 3 replaces 2.
    if (t == nullptr || t->min > count) continue;
    // `>=`: of rules with the same minimum the later one wins.
    if (best == nullptr || t->min >= best_min) {
      best = &rule;
      best_min = t->min;
    }
  }
  return best;
}

std::optional<engine::output::AutoClip> streak_request(const std::vector<pack::AutoClip>& rules, std::uint32_t count,
                                                       MediaTime first, MediaTime last, GameEventKind last_kill) {
  const auto* rule = streak_rule(rules, count);
  if (rule == nullptr) return std::nullopt;
  templates::Captures variables{{"streak", std::to_string(count)}};
  return auto_clip_title(*rule, first, last, std::move(last_kill), variables);
}

}  // namespace ovist_events::derive
