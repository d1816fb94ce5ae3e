#include "protocol/games/kill_calibration.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

namespace ovist_protocol::games {

void KillCalibration::append(std::vector<KillSample> added) {
  for (KillSample& s : added) {
    // A non-finite score would be written as null and make the whole stored document unreadable.
    std::erase_if(s.confidences, [](float c) { return !std::isfinite(c); });
    samples.push_back(std::move(s));
  }
  if (samples.size() > kMaxSamples)
    samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(samples.size() - kMaxSamples));
}

std::string write_calibrations(const KillCalibrations& doc) { return json::to_json(doc); }

json::Result<KillCalibrations> read_calibrations(std::string_view text) {
  return json::from_json<KillCalibrations>(text);
}

}  // namespace ovist_protocol::games
