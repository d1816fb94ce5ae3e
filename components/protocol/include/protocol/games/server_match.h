// A studio service's statistics for one match, beside what the recorder detected for it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "protocol/games/detected_counts.h"
#include "protocol/games/round_stats.h"
#include "protocol/json.h"

namespace ovist_protocol::games {

enum class StudioKind { corvane };
constexpr auto json_enum_names(StudioKind) { return json::EnumNames<1>{"StudioKind", {"corvane"}}; }

struct ServerMatch {
  StudioKind source = StudioKind::corvane;
  std::string match_id;  // the service's id of the match
  std::vector<RoundStats> rounds;
  DetectedCounts detected;

  static constexpr std::string_view kJsonName = "ServerMatch";
  static constexpr auto fields() {
    using S = ServerMatch;
    return json::fields(json::field("source", &S::source), json::field("matchId", &S::match_id),
                        json::field("rounds", &S::rounds), json::field("detected", &S::detected));
  }
  bool operator==(const ServerMatch&) const = default;
};

}  // namespace ovist_protocol::games

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
extern template struct RecordCodec<games::ServerMatch>;
}  // namespace ovist_protocol::json
