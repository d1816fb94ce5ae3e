/*
 * Checks the fields of a filmstrip spec in turn and returns the message of the first limit broken,
 * so several bad values give one message.
 */
#include "protocol/jobs/filmstrip_spec.h"

namespace ovist_protocol::jobs {

std::expected<void, std::string> FilmstripSpec::validate() const {
  // The interval counts microseconds, and exactly 40'000 passes.
  if (interval.value < 40'000) return std::unexpected("filmstrip interval must be at least 40 ms");
  if (tile_height < 16 || tile_height > 720) return std::unexpected("filmstrip tile height must be 16\u2013720 px");
  if (columns < 1 || columns > 64 || rows < 1 || rows > 64)
    return std::unexpected("filmstrip sheets must have 1\u201364 columns and rows");
  if (quality < 1 || quality > 100) return std::unexpected("filmstrip quality must be 1\u2013100");
  return {};
}

}  // namespace ovist_protocol::jobs
