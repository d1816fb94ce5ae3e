// One round of the player's as the Corvane service reports it, its times read into Unix
// milliseconds: what the round lookup selects for a match and the match's server statistics
// are built from. Never written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ovist_protocol::games {

struct CorvaneRound {
  std::string round_id;
  // The service's tournament id; the round's own id when the service gave none.
  std::string tournament_id;
  std::int64_t started_at = 0;
  // Always after `started_at`.
  std::int64_t ended_at = 0;
  // Never empty texts.
  std::optional<std::string> map_variant;
  std::optional<std::string> mode;
  std::optional<bool> round_won;
  std::optional<bool> tournament_won;
  std::uint32_t kills = 0;
  std::uint32_t deaths = 0;
  std::uint32_t dbnos = 0;
  std::uint32_t damage_done = 0;
  std::uint32_t revives_done = 0;
  std::uint32_t respawns_done = 0;
  bool operator==(const CorvaneRound&) const = default;
};

}  // namespace ovist_protocol::games
