/*
 * Recognises when two sources report the same happening, so that it counts once. `is_duplicate`
 * builds a key from the observation, with the round helpers taking a missing round number from the
 * shared state, and looks for it in `s.recent`. A match uses up the stored entry; an observation
 * without one is stored for later reports.
 */
#include <limits>
#include <type_traits>
#include <variant>

#include "derive/state.h"

namespace ovist_events::derive {

namespace observed = engine::observed;

std::uint32_t round_start_number(const DeriveState::Impl& s, const observed::RoundStart& o) {
  if (o.round) return *o.round;
  // The counter stays at its maximum rather than wrapping to 0.
  return s.round_counter == std::numeric_limits<std::uint32_t>::max() ? s.round_counter : s.round_counter + 1;
}

std::uint32_t round_end_number(const DeriveState::Impl& s, const observed::RoundEnd& o) {
  if (o.round) return *o.round;
  // An end without a number belongs to the open round, else to the last one counted, with 1 used
  // for a counter of 0.
  if (s.round_open) return s.current_round;
  return s.round_counter == 0 ? 1 : s.round_counter;
}

namespace {

// The key is the observation's kind; rounds also compare their number, objectives and customs
// their name. Scenes never reach the filter.
DedupeEntry key_of(const DeriveState::Impl& s, const engine::ObservationKind& kind) {
  DedupeEntry e;
  e.key_kind = static_cast<std::uint8_t>(kind.index());
  if (const auto* o = std::get_if<observed::RoundStart>(&kind)) e.number = round_start_number(s, *o);
  if (const auto* o = std::get_if<observed::RoundEnd>(&kind)) e.number = round_end_number(s, *o);
  if (const auto* o = std::get_if<observed::Objective>(&kind)) e.text = o->name;
  if (const auto* o = std::get_if<observed::Custom>(&kind)) e.text = o->name;
  return e;
}

}  // namespace

bool is_duplicate(DeriveState::Impl& s, const engine::ObservationKind& kind, std::int64_t at,
                  engine::GameEventSource source) {
  DedupeEntry key = key_of(s, kind);
  const bool numbered = std::holds_alternative<observed::RoundStart>(kind) || std::holds_alternative<observed::RoundEnd>(kind);
  const bool named = std::holds_alternative<observed::Objective>(kind) || std::holds_alternative<observed::Custom>(kind);
  for (auto& e : s.recent) {
    // A source does not cancel its own reports: two kills from one source are both stored, and two
    // from another within the window use up one each.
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
