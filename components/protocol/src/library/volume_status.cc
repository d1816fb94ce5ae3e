/*
 * Computes how much retiring footage is gone.
 */
#include "protocol/library/volume_status.h"

#include <algorithm>

namespace ovist_protocol::library {

RetiringProgress retiring_progress(std::uint64_t started_with, std::uint64_t held) {
  // Keeps the subtraction from wrapping: started with 10, holding 12 gives 0 of 12.
  const std::uint64_t total = std::max(started_with, held);
  return RetiringProgress{total - held, total, std::nullopt};
}

}  // namespace ovist_protocol::library
