// The rounds' map variants and modes under the display names of a game pack's Corvane round
// rules.
#pragma once

#include <vector>

#include "events/pack/pack_file.h"
#include "protocol/games/corvane_round.h"

namespace ovist_recorder::corvane {

// Same order; a round without map variant or mode keeps none.
std::vector<ovist_protocol::games::CorvaneRound> name_rounds(std::vector<ovist_protocol::games::CorvaneRound> rounds,
                                                             const ovist_events::pack::RawCorvaneRounds& rules);

}  // namespace ovist_recorder::corvane
