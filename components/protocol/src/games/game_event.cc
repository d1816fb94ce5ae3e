/*
 * Limits a confidence to 0 through 1, and gives no value for NaN or an infinity.
 */
#include "protocol/games/game_event.h"

#include <algorithm>
#include <cmath>

namespace ovist_protocol::games {

std::optional<float> clamp_confidence(float raw) {
  if (!std::isfinite(raw)) return std::nullopt;
  return std::clamp(raw, 0.0F, 1.0F);
}

}  // namespace ovist_protocol::games
