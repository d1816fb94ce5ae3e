// Where media work is carried out or footage goes: this PC, the account's storage box, or the cloud.
#pragma once

#include <string_view>

#include "protocol/id.h"
#include "protocol/json.h"

namespace ovist_protocol::jobs {

namespace json = ovist_protocol::json;

struct PlacementKinds {
  struct Local {
    static constexpr std::string_view kTag = "local";
    static constexpr auto fields() { return json::fields(); }
    bool operator==(const Local&) const = default;
  };
  // The PC of the account that has this device id and serves as a storage box.
  struct StorageBox {
    DeviceId device_id;
    static constexpr std::string_view kTag = "storageBox";
    static constexpr auto fields() { return json::fields(json::field("deviceId", &StorageBox::device_id)); }
    bool operator==(const StorageBox&) const = default;
  };
  struct Cloud {
    static constexpr std::string_view kTag = "cloud";
    static constexpr auto fields() { return json::fields(); }
    bool operator==(const Cloud&) const = default;
  };
};

struct Placement : PlacementKinds, json::Tagged<PlacementKinds::Local, PlacementKinds::StorageBox, PlacementKinds::Cloud> {
  static constexpr std::string_view kJsonName = "Placement";
  using Tagged::Tagged;
};

}  // namespace ovist_protocol::jobs

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
extern template struct TaggedCodec<jobs::Placement>;
}  // namespace ovist_protocol::json
