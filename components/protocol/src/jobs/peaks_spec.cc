/*
 * Supplies the default peak levels and checks a spec for missing, out-of-range or repeated levels.
 */
#include "protocol/jobs/peaks_spec.h"

#include <algorithm>

namespace ovist_protocol::jobs {

PeaksSpec PeaksSpec::default_spec() { return PeaksSpec{{100, 1000}, PeakBits::eight}; }

std::expected<void, std::string> PeaksSpec::validate() const {
  if (levels.empty()) return std::unexpected("peaks need at least one level");
  for (std::uint32_t level : levels)
    if (level < 1 || level > 8000) return std::unexpected("peak levels must be 1\u20138000 pixels per second");
  // Sorting puts equal levels side by side for adjacent_find, and the copy keeps the order of
  // `levels`: {1000, 100, 1000} becomes {100, 1000, 1000} and fails.
  std::vector<std::uint32_t> sorted = levels;
  std::ranges::sort(sorted);
  if (std::ranges::adjacent_find(sorted) != sorted.end()) return std::unexpected("peak levels must be distinct");
  return {};
}

}  // namespace ovist_protocol::jobs
