// The state Counter-Strike 2 posts to the game-state endpoint, as read from one post body. Only
// the members below are read; the game's other members are skipped. Every member is optional
// except the three counts of `MatchStats`, which are 0 when absent.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "events/outside_json.h"
#include "protocol/json.h"

namespace ovist_events::sources::cs2::gsi {

namespace json = ovist_protocol::json;

// Describes the posted game state as a tree of plain structs that a JSON reader can fill and
// callers can compare. Each struct pairs its data with a static `fields()` that ties a JSON key to
// a member pointer, and `read_payload` turns a body into the root, `GsiPayload`. The nested
// structs come before their users because `std::optional<T>` needs a complete `T`. A new member
// must also be added to `fields()`, or it takes part in `==` without having a key to be read from.
struct Provider {
  std::optional<std::string> steamid;
  static constexpr std::string_view kJsonName = "Provider";
  static constexpr auto fields() { return json::fields(json::field("steamid", &Provider::steamid)); }
  bool operator==(const Provider&) const = default;
};

struct TeamState {
  // An absent score differs from a score of 0: `nullopt == 0` is false, so test for presence
  // before treating it as a number.
  std::optional<std::uint32_t> score;
  static constexpr std::string_view kJsonName = "TeamState";
  static constexpr auto fields() { return json::fields(json::field("score", &TeamState::score)); }
  bool operator==(const TeamState&) const = default;
};

struct MapState {
  std::optional<std::string> mode;
  std::optional<std::string> name;
  std::optional<std::string> phase;
  // A number, unlike `GsiPayload::round`, which is an object with its own `phase`.
  std::optional<std::uint32_t> round;
  std::optional<TeamState> team_ct;
  std::optional<TeamState> team_t;
  static constexpr std::string_view kJsonName = "MapState";
  static constexpr auto fields() {
    return json::fields(json::field("mode", &MapState::mode), json::field("name", &MapState::name),
                        json::field("phase", &MapState::phase), json::field("round", &MapState::round),
                        json::field("team_ct", &MapState::team_ct), json::field("team_t", &MapState::team_t));
  }
  bool operator==(const MapState&) const = default;
};

struct RoundState {
  std::optional<std::string> phase;
  std::optional<std::string> win_team;
  static constexpr std::string_view kJsonName = "RoundState";
  static constexpr auto fields() {
    return json::fields(json::field("phase", &RoundState::phase), json::field("win_team", &RoundState::win_team));
  }
  bool operator==(const RoundState&) const = default;
};

// The two counts are independently optional, so one being present says nothing about the other.
struct PlayerState {
  std::optional<std::uint32_t> round_kills;
  std::optional<std::uint32_t> round_killhs;
  static constexpr std::string_view kJsonName = "PlayerState";
  static constexpr auto fields() {
    return json::fields(json::field("round_kills", &PlayerState::round_kills),
                        json::field("round_killhs", &PlayerState::round_killhs));
  }
  bool operator==(const PlayerState&) const = default;
};

struct Weapon {
  std::optional<std::string> name;
  std::optional<std::string> state;
  static constexpr std::string_view kJsonName = "Weapon";
  static constexpr auto fields() {
    return json::fields(json::field("name", &Weapon::name), json::field("state", &Weapon::state));
  }
  bool operator==(const Weapon&) const = default;
};

// Plain integers have no empty state, so absence can't be told from 0 here; only
// `Player::match_stats` shows whether the object came at all.
struct MatchStats {
  std::int32_t kills = 0;
  std::int32_t assists = 0;
  std::int32_t deaths = 0;
  static constexpr std::string_view kJsonName = "MatchStats";
  static constexpr auto fields() {
    // `defaulted()` lets a key be left out: {"kills": 3} gives kills 3, assists 0 and deaths 0.
    return json::fields(json::field("kills", &MatchStats::kills).defaulted(),
                        json::field("assists", &MatchStats::assists).defaulted(),
                        json::field("deaths", &MatchStats::deaths).defaulted());
  }
  bool operator==(const MatchStats&) const = default;
};

// `weapons` separates a missing object (`nullopt`) from an empty one (an empty map). Its keys sort
// as text, not by number: "weapon_10" comes before "weapon_2".
struct Player {
  // Separate from `Provider::steamid`. Two absent ids compare equal, so check that both are
  // present before taking a match as the same player.
  std::optional<std::string> steamid;
  std::optional<std::string> team;
  std::optional<PlayerState> state;
  // Slot name → weapon, in byte order of the keys.
  std::optional<std::map<std::string, Weapon>> weapons;
  std::optional<MatchStats> match_stats;
  static constexpr std::string_view kJsonName = "Player";
  static constexpr auto fields() {
    return json::fields(json::field("steamid", &Player::steamid), json::field("team", &Player::team),
                        json::field("state", &Player::state), json::field("weapons", &Player::weapons),
                        json::field("match_stats", &Player::match_stats));
  }
  bool operator==(const Player&) const = default;
};

struct Auth {
  std::optional<std::string> token;
  static constexpr std::string_view kJsonName = "Auth";
  static constexpr auto fields() { return json::fields(json::field("token", &Auth::token)); }
  bool operator==(const Auth&) const = default;
};

// Each section may be missing by itself, so test every level on the way down: `map`, then
// `team_ct`, then `score`.
struct GsiPayload {
  std::optional<Provider> provider;
  std::optional<MapState> map;
  std::optional<RoundState> round;
  std::optional<Player> player;
  std::optional<Auth> auth;
  static constexpr std::string_view kJsonName = "GsiPayload";
  static constexpr auto fields() {
    return json::fields(json::field("provider", &GsiPayload::provider), json::field("map", &GsiPayload::map),
                        json::field("round", &GsiPayload::round), json::field("player", &GsiPayload::player),
                        json::field("auth", &GsiPayload::auth));
  }
  // Compares all five sections, `auth` included: two posts with the same game state but different
  // tokens are unequal.
  bool operator==(const GsiPayload&) const = default;
};

// One post body; the failure names the member path down to the value that did not fit.
std::expected<GsiPayload, outside_json::ReadFailure> read_payload(std::string_view body);

}  // namespace ovist_events::sources::cs2::gsi
