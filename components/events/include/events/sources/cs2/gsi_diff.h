// Turns the stream of posted game states into moments: each accepted post is compared with what
// is remembered of the earlier ones, the memory is updated, and the change gives match and round
// starts and ends and the local player's kills, assists and deaths. Never fails; a post whose
// counters jump past kMaxCountPerPost is logged (target `ovist_events::sources::cs2`).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "events/engine/observation.h"
#include "events/sources/cs2/gsi_payload.h"

namespace ovist_events::sources::cs2::gsi {

// The most kills, assists or deaths one post may add: more than any round holds. A larger jump
// (a forged post, counters from elsewhere) gives no moments and becomes the new baseline.
inline constexpr std::int64_t kMaxCountPerPost = 64;
// The longest weapon name a kill carries (without its "weapon_" prefixes); a longer one is none.
inline constexpr std::size_t kMaxWeaponName = 64;

// What the diff remembers; one per running endpoint, empty at its start.
struct GsiPrevious {
  std::optional<std::string> team;  // the local player's side as last reported
  std::optional<std::string> map_name;
  std::optional<std::string> map_phase;
  std::optional<std::string> round_phase;
  bool round_known = false;
  std::uint32_t round_number = 0;  // counted from 1
  bool have_stats = false;         // kills, assists, deaths hold the open match's baseline
  std::int32_t kills = 0;
  std::int32_t assists = 0;
  std::int32_t deaths = 0;
  std::map<std::string, std::string> map_names;  // display names by code name
  bool have_headshots = false;
  std::uint32_t headshot_round = 0;
  std::uint32_t headshots = 0;
  bool in_match = false;
  std::uint64_t counter_jumps = 0;  // posts whose counters jumped past kMaxCountPerPost
};

// Updates `previous` with `payload` and gives what the change shows, in sending order.
std::vector<engine::ObservationKind> diff(GsiPrevious& previous, const GsiPayload& payload);

}  // namespace ovist_events::sources::cs2::gsi
