// One round of a match as the studio's round statistics report it, placed on the session's
// media timeline.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/json.h"
#include "protocol/library/media_range.h"
#include "protocol/quantities.h"

namespace ovist_protocol::games {

struct RoundStats {
  std::uint32_t round = 0;  // from 1, in list order
  std::string round_id;
  UnixMillis started_at;
  UnixMillis ended_at;
  std::optional<library::MediaRange> range;  // none when the round is off the timeline
  std::optional<std::string> map;
  std::optional<std::string> mode;
  std::optional<bool> won;
  std::uint32_t kills = 0;
  std::uint32_t deaths = 0;
  std::uint32_t knocks = 0;
  std::uint32_t damage = 0;
  std::uint32_t revives = 0;
  std::uint32_t respawns = 0;

  static constexpr std::string_view kJsonName = "RoundStats";
  static constexpr auto fields() {
    using S = RoundStats;
    return json::fields(json::field("round", &S::round), json::field("roundId", &S::round_id),
                        json::field("startedAt", &S::started_at), json::field("endedAt", &S::ended_at),
                        json::field("range", &S::range), json::field("map", &S::map),
                        json::field("mode", &S::mode), json::field("won", &S::won),
                        json::field("kills", &S::kills), json::field("deaths", &S::deaths),
                        json::field("knocks", &S::knocks), json::field("damage", &S::damage),
                        json::field("revives", &S::revives), json::field("respawns", &S::respawns));
  }
  bool operator==(const RoundStats&) const = default;
};

}  // namespace ovist_protocol::games

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
extern template struct RecordCodec<games::RoundStats>;
}  // namespace ovist_protocol::json
