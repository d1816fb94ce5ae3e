// The player's standing on a game leaderboard after a match.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/json.h"

namespace ovist_protocol::games {

struct LeaderboardRank {
  std::string leaderboard;  // the leaderboard consulted
  std::uint32_t rank = 0;
  std::optional<std::string> league;
  std::optional<std::int64_t> score;  // rank score, else fame

  static constexpr std::string_view kJsonName = "LeaderboardRank";
  static constexpr auto fields() {
    using S = LeaderboardRank;
    return json::fields(json::field("leaderboard", &S::leaderboard), json::field("rank", &S::rank),
                        json::field("league", &S::league), json::field("score", &S::score));
  }
  bool operator==(const LeaderboardRank&) const = default;
};

}  // namespace ovist_protocol::games

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
extern template struct RecordCodec<games::LeaderboardRank>;
}  // namespace ovist_protocol::json
