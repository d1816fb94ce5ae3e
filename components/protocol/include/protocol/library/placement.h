// Where one copy of a clip's or session's footage lies, and how far that copy has got.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "protocol/id.h"
#include "protocol/json.h"
#include "protocol/quantities.h"

namespace ovist_protocol::library {

namespace json = ovist_protocol::json;

// A copy on one PC; on one of its storage volumes when `volume_id` is set.
struct DeviceLocation {
  DeviceId device_id;
  std::optional<VolumeId> volume_id;
  static constexpr std::string_view kTag = "device";
  static constexpr auto fields() {
    using S = DeviceLocation;
    return json::fields(json::field("deviceId", &S::device_id),
                        json::field("volumeId", &S::volume_id).defaulted().omit_if_none());
  }
  bool operator==(const DeviceLocation&) const = default;
};

using CloudLocation = json::Unit<"cloud">;

struct PlacementLocation : json::Tagged<DeviceLocation, CloudLocation> {
  static constexpr std::string_view kJsonName = "PlacementLocation";
  using Tagged::Tagged;

  static PlacementLocation cloud() { return PlacementLocation{CloudLocation{}}; }
  static PlacementLocation device(DeviceId device, std::optional<VolumeId> volume = std::nullopt) {
    return PlacementLocation{DeviceLocation{device, volume}};
  }

  // The library's text key: "cloud", "<device>" or "<device>:<volume>".
  std::string to_key() const;
  // The location of a key, or none when the text is not one.
  static std::optional<PlacementLocation> from_key(std::string_view key);
};

enum class PlacementState { copying, present, removing, failed };
constexpr auto json_enum_names(PlacementState) {
  return json::EnumNames<4>{"PlacementState", {"copying", "present", "removing", "failed"}};
}

struct MediaPlacement {
  PlacementLocation location;
  PlacementState state = PlacementState::copying;
  std::uint64_t bytes = 0;
  std::optional<std::string> checksum;
  UnixMillis updated_at;
  static constexpr std::string_view kJsonName = "MediaPlacement";
  static constexpr auto fields() {
    using S = MediaPlacement;
    return json::fields(json::field("location", &S::location), json::field("state", &S::state),
                        json::field("bytes", &S::bytes), json::field("checksum", &S::checksum),
                        json::field("updatedAt", &S::updated_at));
  }
  bool operator==(const MediaPlacement&) const = default;
};

// The first placement at `location`, or none. A device location without a volume does not
// match a copy on one of that device's volumes.
const MediaPlacement* find_placement(std::span<const MediaPlacement> placements,
                                     const PlacementLocation& location);

// The same for a clip or session: anything with a `placements` list.
template <class Owner>
  requires requires(const Owner& o) { std::span<const MediaPlacement>(o.placements); }
const MediaPlacement* find_placement(const Owner& owner, const PlacementLocation& location) {
  return find_placement(std::span<const MediaPlacement>(owner.placements), location);
}

}  // namespace ovist_protocol::library

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
extern template struct TaggedCodec<library::PlacementLocation>;
extern template struct RecordCodec<library::MediaPlacement>;
}  // namespace ovist_protocol::json
