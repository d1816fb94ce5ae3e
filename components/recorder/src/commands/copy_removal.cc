// The copy removal check.
#include "recorder/commands/copy_removal.h"

#include <algorithm>

#include "recorder/commands/command_errors.h"

namespace ovist_recorder::commands {

namespace pl = ovist_protocol::library;

std::expected<void, ovist_protocol::api::CommandError> check_copy_removal(const pl::Clip& clip,
                                                                          const pl::PlacementLocation& location) {
  if (!pl::find_placement(clip.placements, location)) return std::unexpected(errors::no_copy(clip.id, location));
  // Locations differ by device and volume (a device without a volume is a location of its own).
  const bool another = std::any_of(clip.placements.begin(), clip.placements.end(), [&](const pl::MediaPlacement& p) {
    return !(p.location == location) && p.state == pl::PlacementState::present;
  });
  if (!another) return std::unexpected(errors::last_copy());
  return {};
}

}  // namespace ovist_recorder::commands
