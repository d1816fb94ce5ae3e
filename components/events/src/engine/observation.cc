#include "events/engine/observation.h"

#include <algorithm>
#include <cmath>

namespace ovist_events::engine {

float clamp_confidence(float confidence) {
  // Not a number would be stored as null and never read back: it counts as no confidence.
  if (std::isnan(confidence)) return 0;
  return std::clamp(confidence, 0.0f, 1.0f);
}

std::expected<void, events::Error> ObservationSender::send(Instant at, ObservationKind kind, float confidence) const {
  if (!queue_.send(Observation{at, std::move(kind), clamp_confidence(confidence), source_})) {
    return std::unexpected(events::Error{events::Error::EngineGone{}});
  }
  return {};
}

}  // namespace ovist_events::engine
