#include "recorder/corvane/round_names.h"

#include "events/names.h"

namespace ovist_recorder::corvane {

std::vector<ovist_protocol::games::CorvaneRound> name_rounds(std::vector<ovist_protocol::games::CorvaneRound> rounds,
                                                             const ovist_events::pack::RawCorvaneRounds& rules) {
  for (auto& round : rounds) {
    if (round.map_variant) round.map_variant = ovist_events::names::display_name(*round.map_variant, rules.maps);
    if (round.mode) round.mode = ovist_events::names::display_name(*round.mode, rules.modes);
  }
  return rounds;
}

}  // namespace ovist_recorder::corvane
