#include <limits>
#include <type_traits>
#include <variant>

#include "derive/state.h"

namespace ovist_events::derive {

namespace observed = engine::observed;

std::uint32_t round_start_number(const DeriveState::Impl& s, const observed::RoundStart& o) {
  if (o.round) return *o.round;
  return s.round_counter == std::numeric_limits<std::uint32_t>::max() ? s.round_counter : s.round_counter + 1;
}

std::uint32_t round_end_number(const DeriveState::Impl& s, const observed::RoundEnd& o) {
  if (o.round) return *o.round;
  if (s.round_open) return s.current_round;
  return s.round_counter == 0 ? 1 : s.round_counter;
}

namespace {

// Key kinds: matchStart 0, matchEnd 1, roundStart 2, roundEnd 3, kill 4, assist 5, death 6,
// objective 7, custom 8. Rounds also compare their number, objectives and customs their name.
DedupeEntry key_of(const DeriveState::Impl& s, const engine::ObservationKind& kind) {
  return std::visit(
      [&](const auto& o) {
        using T = std::decay_t<decltype(o)>;
        DedupeEntry e;
        if constexpr (std::is_same_v<T, observed::MatchStart>) {
          e.key_kind = 0;
        } else if constexpr (std::is_same_v<T, observed::MatchEnd>) {
          e.key_kind = 1;
        } else if constexpr (std::is_same_v<T, observed::RoundStart>) {
          e.key_kind = 2;
          e.number = round_start_number(s, o);
        } else if constexpr (std::is_same_v<T, observed::RoundEnd>) {
          e.key_kind = 3;
          e.number = round_end_number(s, o);
        } else if constexpr (std::is_same_v<T, observed::Kill>) {
          e.key_kind = 4;
        } else if constexpr (std::is_same_v<T, observed::Assist>) {
          e.key_kind = 5;
        } else if constexpr (std::is_same_v<T, observed::Death>) {
          e.key_kind = 6;
        } else if constexpr (std::is_same_v<T, observed::Objective>) {
          e.key_kind = 7;
          e.text = o.name;
        } else if constexpr (std::is_same_v<T, observed::Custom>) {
          e.key_kind = 8;
          e.text = o.name;
        } else {
          // Scenes never reach the filter.
          static_assert(std::is_same_v<T, observed::Scene>);
          e.key_kind = 9;
        }
        return e;
      },
      kind);
}

}  // namespace

bool is_duplicate(DeriveState::Impl& s, const engine::ObservationKind& kind, std::int64_t at,
                  engine::GameEventSource source) {
  DedupeEntry key = key_of(s, kind);
  const bool numbered = key.key_kind == 2 || key.key_kind == 3;
  const bool named = key.key_kind == 7 || key.key_kind == 8;
  for (auto& e : s.recent) {
    if (e.consumed || e.source == source || e.key_kind != key.key_kind) continue;
    if (numbered && e.number != key.number) continue;
    if (named && e.text != key.text) continue;
    if (s.dedupe_window.exceeded_by(e.at, at)) continue;
    e.consumed = true;
    return true;
  }
  key.at = at;
  key.source = source;
  s.recent.push_back(std::move(key));
  return false;
}

}  // namespace ovist_events::derive
