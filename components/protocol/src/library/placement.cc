/*
 * Turns a placement location into a text key and back, and looks up the placement at a location.
 * The key is "cloud", a device id, or a device id and a volume id joined by a colon.
 */
#include "protocol/library/placement.h"

namespace ovist_protocol::library {

std::string PlacementLocation::to_key() const {
  if (const auto* d = get<DeviceLocation>()) {
    std::string key = d->device_id.to_string();
    if (d->volume_id) {
      key += ':';
      key += d->volume_id->to_string();
    }
    return key;
  }
  return "cloud";
}

std::optional<PlacementLocation> PlacementLocation::from_key(std::string_view key) {
  if (key == "cloud") return cloud();
  const auto colon = key.find(':');
  // Without a colon, substr(0, npos) takes the whole key as the device id.
  auto device = DeviceId::parse(key.substr(0, colon));
  if (!device) return std::nullopt;
  if (colon == std::string_view::npos) return PlacementLocation::device(*device);
  auto volume = VolumeId::parse(key.substr(colon + 1));
  // A bad volume part rejects the whole key instead of falling back to the device alone.
  if (!volume) return std::nullopt;
  return PlacementLocation::device(*device, *volume);
}

// The result points into `placements` and is valid only as long as that storage; null when nothing
// matches.
const MediaPlacement* find_placement(std::span<const MediaPlacement> placements,
                                     const PlacementLocation& location) {
  for (const auto& p : placements)
    if (p.location == location) return &p;
  return nullptr;
}

}  // namespace ovist_protocol::library
