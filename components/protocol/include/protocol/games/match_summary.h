// One finished match of a recording session.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/games/leaderboard_rank.h"
#include "protocol/games/match_result.h"
#include "protocol/games/server_match.h"
#include "protocol/json.h"
#include "protocol/library/media_range.h"

namespace ovist_protocol::games {

struct MatchSummary {
  library::MediaRange range;  // on the session's media clock
  std::optional<std::string> map;
  std::optional<std::string> mode;
  std::optional<MatchResult> result;
  std::uint32_t kills = 0;
  std::uint32_t deaths = 0;
  std::uint32_t assists = 0;
  std::optional<LeaderboardRank> rank;  // left out when none
  std::optional<ServerMatch> server;    // left out when none

  static constexpr std::string_view kJsonName = "MatchSummary";
  static constexpr auto fields() {
    using S = MatchSummary;
    // rank and server may also be left off the end of the array form.
    return json::fields(json::field("range", &S::range), json::field("map", &S::map),
                        json::field("mode", &S::mode), json::field("result", &S::result),
                        json::field("kills", &S::kills), json::field("deaths", &S::deaths),
                        json::field("assists", &S::assists),
                        json::field("rank", &S::rank).defaulted().omit_if_none(),
                        json::field("server", &S::server).defaulted().omit_if_none());
  }
  bool operator==(const MatchSummary&) const = default;
};

}  // namespace ovist_protocol::games

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
extern template struct RecordCodec<games::MatchSummary>;
}  // namespace ovist_protocol::json
