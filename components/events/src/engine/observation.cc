#include "events/engine/observation.h"

#include <algorithm>
#include <cmath>

namespace ovist_events::engine {

std::expected<void, events::Error> ObservationSender::send(Instant at, ObservationKind kind, float confidence) const {
  // Not a number would be stored as null and never read back: it counts as no confidence.
  if (std::isnan(confidence)) confidence = 0;
  confidence = std::clamp(confidence, 0.0f, 1.0f);
  if (!queue_.send(Observation{at, std::move(kind), confidence, source_})) {
    return std::unexpected(events::Error{events::Error::EngineGone{}});
  }
  return {};
}

}  // namespace ovist_events::engine
