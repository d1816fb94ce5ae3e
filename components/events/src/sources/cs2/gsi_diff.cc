// The steps of the game-state diff, in the order they run on every post.
#include "events/sources/cs2/gsi_diff.h"

#include <fmt/format.h>

#include <array>
#include <string_view>

#include "runtime/log.h"

namespace ovist_events::sources::cs2::gsi {
namespace {

namespace observed = engine::observed;
using ovist_protocol::games::MatchResult;

bool is(const std::optional<std::string>& v, std::string_view text) { return v && *v == text; }

// Without have_stats the next match starts from a fresh baseline, so its totals are never compared
// with this one's.
void close_match(GsiPrevious& p) {
  p.in_match = false;
  p.have_stats = false;
}

// A result only for the modes that are scored by sides, with both scores and a known side.
std::optional<MatchResult> game_over_result(const GsiPrevious& p, const MapState& map) {
  static constexpr std::array<std::string_view, 5> kScoredModes = {"casual", "premier", "wingman", "competitive",
                                                                    "scrimcomp2v2"};
  if (!map.mode) return std::nullopt;
  bool scored = false;
  for (auto m : kScoredModes) scored = scored || *map.mode == m;
  if (!scored) return std::nullopt;
  // The caller then still reports the match's end, only without a result.
  if (!map.team_ct || !map.team_ct->score || !map.team_t || !map.team_t->score) return std::nullopt;
  std::uint32_t ours = 0, theirs = 0;
  // The side comes from the last post that showed the local player's team, and the player's own
  // score goes first: on T, with CT at 7 and T at 13, this gives Won with "13-7".
  if (is(p.team, "CT")) {
    ours = *map.team_ct->score;
    theirs = *map.team_t->score;
  } else if (is(p.team, "T")) {
    ours = *map.team_t->score;
    theirs = *map.team_ct->score;
  } else {
    return std::nullopt;
  }
  std::string score = fmt::format("{}-{}", ours, theirs);
  if (ours > theirs) return MatchResult(ovist_protocol::games::Won{std::move(score)});
  if (ours < theirs) return MatchResult(ovist_protocol::games::Lost{std::move(score)});
  return MatchResult(ovist_protocol::games::Draw{std::move(score)});
}

constexpr std::string_view kTarget = "ovist_events::sources::cs2";

// The first weapon in key order that is in hand, without its "weapon_" prefixes; a name past
// kMaxWeaponName is no weapon's and gives none.
std::optional<std::string> active_weapon(const Player& player) {
  if (!player.weapons) return std::nullopt;
  for (const auto& [key, w] : *player.weapons) {
    if (!is(w.state, "active")) continue;
    if (!w.name) return std::nullopt;
    std::string_view name = *w.name;
    while (name.starts_with("weapon_")) name.remove_prefix(7);
    if (name.size() > kMaxWeaponName) return std::nullopt;
    return std::string(name);
  }
  return std::nullopt;
}

// The caller must have checked payload.map, which is dereferenced here without a test.
void rounds(GsiPrevious& p, const GsiPayload& payload, std::vector<engine::ObservationKind>& out) {
  if (!payload.round || !payload.round->phase) return;
  const std::uint32_t base = payload.map->round.value_or(0);
  const std::string& phase = *payload.round->phase;
  if (phase == "live") {
    if (is(p.round_phase, "live")) return;
    // With no earlier phase seen, the round may have been running already: its number is kept for
    // later, but no RoundStart is sent.
    const bool mid_round_start = !p.round_phase;
    p.round_known = true;
    // The round field is taken as the count of rounds before this one: 4 while live makes this
    // round 5. The largest value stays put rather than wrapping to 0.
    p.round_number = base == UINT32_MAX ? base : base + 1;
    if (!mid_round_start) out.push_back(observed::RoundStart{p.round_number});
  } else if (phase == "over" && p.round_phase && *p.round_phase != "over") {
    // The number fixed when the round went live wins over the round field, which may have moved on
    // by now. If live was never seen in this match, the field serves, with 0 raised to 1.
    const std::uint32_t number = p.round_known ? p.round_number : (base == 0 ? 1 : base);
    std::optional<bool> won;
    if (payload.round->win_team && p.team) won = *payload.round->win_team == *p.team;
    out.push_back(observed::RoundEnd{number, won});
  }
}

void counters(GsiPrevious& p, const Player& player, std::vector<engine::ObservationKind>& out) {
  const MatchStats& stats = *player.match_stats;
  const std::uint32_t r = p.round_known ? p.round_number : 0;
  const std::uint32_t h = player.state ? player.state->round_killhs.value_or(0) : 0;
  // Headshots already counted are subtracted only within the same round and while the count has
  // not dropped. With 2 stored and 3 now in round 5 the base is 2, leaving one new headshot; in
  // round 6 the base is 0.
  const std::uint32_t headshot_base = p.have_headshots && p.headshot_round == r && h >= p.headshots ? p.headshots : 0;
  p.have_headshots = true;
  p.headshot_round = r;
  p.headshots = h;

  if (!p.have_stats) {
    p.kills = stats.kills;
    p.assists = stats.assists;
    p.deaths = stats.deaths;
    p.have_stats = true;
    return;
  }
  // In 64 bits: two 32-bit counters can differ by more than 32 bits hold.
  const std::int64_t dk = std::int64_t{stats.kills} - p.kills;
  const std::int64_t da = std::int64_t{stats.assists} - p.assists;
  const std::int64_t dd = std::int64_t{stats.deaths} - p.deaths;
  // Stored before the checks below, so a post that yields no moments still becomes the baseline
  // for the next.
  p.kills = stats.kills;
  p.assists = stats.assists;
  p.deaths = stats.deaths;
  if (dk < 0 || da < 0 || dd < 0) return;
  // More than a round allows in one post: the counters are taken as the new baseline, with one
  // warning and no moments, rather than a moment for every claimed kill.
  if (dk > kMaxCountPerPost || da > kMaxCountPerPost || dd > kMaxCountPerPost) {
    ++p.counter_jumps;
    OVIST_LOG_WARN(kTarget, "game state counters jumped past a round's worth; taken as the new baseline",
                   {"kills", dk}, {"assists", da}, {"deaths", dd}, {"limit", kMaxCountPerPost});
    return;
  }

  const std::optional<std::string> weapon = active_weapon(player);
  const std::int64_t headshots = std::int64_t{h} - headshot_base;
  // The first kills are the ones marked as headshots: dk of 3 with 1 new headshot gives one true,
  // then two false. All carry the weapon in hand at this post.
  for (std::int64_t i = 0; i < dk; ++i) out.push_back(observed::Kill{i < headshots, weapon});
  for (std::int64_t i = 0; i < da; ++i) out.push_back(observed::Assist{});
  for (std::int64_t i = 0; i < dd; ++i) out.push_back(observed::Death{});
}

// Must run last on every way out of diff(), since the steps before it compare the post with the
// phases and map name stored here.
void remember(GsiPrevious& p, const GsiPayload& payload) {
  p.round_phase = payload.round ? payload.round->phase : std::nullopt;
  p.map_phase = payload.map ? payload.map->phase : std::nullopt;
  p.map_name = payload.map ? payload.map->name : std::nullopt;
}

}  // namespace

std::vector<engine::ObservationKind> diff(GsiPrevious& p, const GsiPayload& payload) {
  std::vector<engine::ObservationKind> out;

  // The post may show a player other than the one whose game sends it; such a player's team and
  // counters are left out.
  const bool local = payload.provider && payload.provider->steamid && payload.player && payload.player->steamid &&
                     *payload.provider->steamid == *payload.player->steamid;
  if (local && payload.player->team) p.team = payload.player->team;

  if (!payload.map) {
    if (p.in_match) {
      out.push_back(observed::MatchEnd{});
      close_match(p);
    }
    remember(p, payload);
    return out;
  }
  const MapState& map = *payload.map;

  // The old match ends without a result, and the code goes on, so the same post can open the next
  // one.
  if (p.in_match && map.name != p.map_name) {
    out.push_back(observed::MatchEnd{});
    close_match(p);
  }

  if (!p.in_match) {
    if (!is(map.phase, "live") && !is(map.phase, "intermission")) {
      remember(p, payload);
      return out;
    }
    p.in_match = true;
    p.have_stats = false;
    p.round_known = false;
    std::optional<std::string> shown;
    if (map.name) {
      auto it = p.map_names.find(*map.name);
      shown = it != p.map_names.end() ? it->second : *map.name;
    }
    out.push_back(observed::MatchStart{std::move(shown), map.mode});
  }

  // Runs before counters(), which ties headshots to the round number set here.
  rounds(p, payload, out);
  if (local && payload.player->match_stats) counters(p, *payload.player, out);

  if (is(map.phase, "gameover") && !is(p.map_phase, "gameover")) {
    out.push_back(observed::MatchEnd{game_over_result(p, map)});
    close_match(p);
  }

  remember(p, payload);
  return out;
}

}  // namespace ovist_events::sources::cs2::gsi
