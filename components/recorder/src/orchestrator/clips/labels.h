// The texts a clip takes from its origin and its session's rounds: its default title and its
// round tags. Pure.
#pragma once

#include <string>
#include <vector>

#include "protocol/games/match_summary.h"
#include "protocol/library/clip_origin.h"
#include "protocol/quantities.h"

namespace ovist_recorder::orchestrator::clips {

// "Last 10 seconds", "Clip 0:59–1:01", "Round 3 won", "3-kill streak", ...
std::string game_event_label(const ovist_protocol::library::ClipOrigin& origin, ovist_protocol::MediaTime start,
                             ovist_protocol::MediaTime end);

// "Round {}", the map, "Won"/"Lost" of the round that overlaps [start, end] most (the later on
// a tie); empty when none overlaps.
std::vector<std::string> round_labels(const std::vector<ovist_protocol::games::MatchSummary>& matches,
                                      ovist_protocol::MediaTime start, ovist_protocol::MediaTime end);

}  // namespace ovist_recorder::orchestrator::clips
