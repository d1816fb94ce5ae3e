// The League event conversion.
#include "events/sources/lol/convert.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cmath>

namespace ovist_events::sources::lol {
namespace {

namespace observed = engine::observed;
using ovist_protocol::games::Lost;
using ovist_protocol::games::MatchResult;
using ovist_protocol::games::Won;

// The longest age kept; a reply can claim any game time.
constexpr double kMaxAgeSeconds = 1e9;

// An event 5.25 s before the reply's game time gives 5,250,000,000 ns. The negated test also sends
// NaN to zero, along with events dated in the future. The cap keeps the product at 1e18, which
// fits in 64 bits.
std::chrono::nanoseconds age_of(double game_time, double event_time) {
  const double seconds = game_time - event_time;
  if (!(seconds > 0)) return {};
  return std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(std::min(seconds, kMaxAgeSeconds) * 1e9)));
}

// A code missing from the table is passed through as it stands, so an unlisted map or mode still
// shows up under its raw name.
std::optional<std::string> named(const pack::NameTable& names, const std::optional<std::string>& code) {
  if (!code) return std::nullopt;
  if (auto it = names.find(*code); it != names.end()) return it->second;
  return code;
}

// The root locale keeps the result independent of the user's language settings; Turkish rules, for
// one, would lower "I" differently.
std::string lower(const std::string& text) {
  std::string out;
  icu::UnicodeString::fromUTF8(text).toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

// Turns one event into what it means for the active player. Event names not handled here, and
// events that do not involve the player where that is required, give an empty list.
std::vector<engine::ObservationKind> kinds_of(const LiveClientState& state, const AllGameData& data, const LiveEvent& e) {
  const ActivePlayer& player = data.active_player;
  auto is_player = [&](const std::optional<std::string>& name) { return name && player.matches(*name); };
  bool assisted = false;
  for (const auto& name : e.assisters) assisted = assisted || player.matches(name);
  const bool killed = is_player(e.killer_name);
  const bool took_part = killed || assisted;
  auto objective = [&](std::string name) -> std::vector<engine::ObservationKind> {
    if (!took_part) return {};
    return {observed::Objective{std::move(name)}};
  };

  const std::string& n = e.event_name;
  if (n == "GameStart")
    return {observed::MatchStart{named(state.map_names, data.game_data.map_name),
                                 named(state.mode_names, data.game_data.game_mode)}};
  if (n == "GameEnd") {
    // Stays empty for a missing or unknown result, so the match end is still reported without an
    // outcome.
    std::optional<MatchResult> result;
    if (e.result == "Win") result = MatchResult{Won{}};
    if (e.result == "Lose") result = MatchResult{Lost{}};
    return {observed::MatchEnd{std::move(result)}};
  }
  // The roles are tested separately, so one kill event can give several observations, in the order
  // kill, assist, death.
  if (n == "ChampionKill") {
    std::vector<engine::ObservationKind> out;
    if (killed) out.emplace_back(observed::Kill{false, std::nullopt});
    if (assisted) out.emplace_back(observed::Assist{});
    if (is_player(e.victim_name)) out.emplace_back(observed::Death{});
    return out;
  }
  if (n == "FirstBlood") {
    if (!is_player(e.recipient)) return {};
    return {observed::Custom{"firstBlood", std::nullopt}};
  }
  if (n == "Ace") {
    if (!is_player(e.acer)) return {};
    return {observed::Custom{"ace", std::nullopt}};
  }
  if (n == "BaronKill") return objective("baron");
  if (n == "HordeKill") return objective("voidgrub");
  // The type becomes a lower-case suffix: "Fire" gives "dragon:fire".
  if (n == "DragonKill") return objective(e.dragon_type ? "dragon:" + lower(*e.dragon_type) : std::string("dragon"));
  if (n == "HeraldKill") return objective("herald");
  if (n == "TurretKilled") return objective("turret");
  if (n == "InhibKilled") return objective("inhibitor");
  return {};
}

}  // namespace

void append_dated_kinds(std::vector<DatedKind>& out, std::chrono::nanoseconds age,
                        std::vector<engine::ObservationKind> kinds) {
  out.reserve(out.size() + kinds.size());
  for (auto& kind : kinds) out.push_back(DatedKind{age, std::move(kind)});
}

// Event ids must ascend within a reply: an id not above the last one seen is taken as already
// handled, which is how repeated polls avoid duplicates.
std::vector<DatedKind> convert_events(LiveClientState& state, const AllGameData& data, double origin) {
  std::vector<DatedKind> out;
  for (const auto& e : data.events.events) {
    if (state.last_event && e.event_id <= *state.last_event) continue;
    // Recorded before the origin test, so events from before the origin are also marked as seen.
    state.last_event = e.event_id;
    if (origin > e.event_time) continue;
    append_dated_kinds(out, age_of(data.game_data.game_time, e.event_time), kinds_of(state, data, e));
  }
  return out;
}

}  // namespace ovist_events::sources::lol
