// The cloud's record of one device of the account, its answer to pairing, and the update a
// linked PC sends when it reports its role and capabilities.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/id.h"
#include "protocol/json.h"
#include "protocol/settings/device_capability.h"
#include "protocol/settings/device_role.h"

namespace ovist_protocol::cloud {

namespace json = ovist_protocol::json;

struct AccountIdTag {
  static constexpr std::string_view kName = "AccountId";
};
// The account that owns a device.
using AccountId = Id<AccountIdTag>;

struct Device {
  DeviceId id;
  AccountId owner;
  std::string name;
  settings::DeviceRole role = settings::DeviceRole::recorder;
  // The cloud's stamp of the last contact; never interpreted here.
  std::optional<std::int64_t> last_seen;
  bool online = false;
  bool sync_clip_list = false;
  // Absent reads as none; null does not read.
  std::vector<settings::DeviceCapability> capabilities;
  static constexpr std::string_view kJsonName = "Device";
  static constexpr auto fields() {
    using S = Device;
    return json::fields(json::field("id", &S::id), json::field("owner", &S::owner), json::field("name", &S::name),
                        json::field("role", &S::role), json::field("lastSeen", &S::last_seen),
                        json::field("online", &S::online), json::field("syncClipList", &S::sync_clip_list),
                        json::field("capabilities", &S::capabilities).defaulted());
  }
  bool operator==(const Device&) const = default;
};

struct PairedDevice {
  Device device;
  // The device token: the bearer of every later request. A credential.
  std::string token;
  static constexpr std::string_view kJsonName = "PairedDevice";
  static constexpr auto fields() {
    return json::fields(json::field("device", &PairedDevice::device), json::field("token", &PairedDevice::token));
  }
  bool operator==(const PairedDevice&) const = default;
};

// The body of the role report: `name` always null; `role` only when it is reported;
// `capabilities` only on the first report of a run.
struct DeviceUpdate {
  std::optional<std::string> name;
  std::optional<settings::DeviceRole> role;
  std::optional<std::vector<settings::DeviceCapability>> capabilities;
  static constexpr std::string_view kJsonName = "DeviceUpdate";
  static constexpr auto fields() {
    using S = DeviceUpdate;
    return json::fields(json::field("name", &S::name), json::field("role", &S::role).omit_if_none(),
                        json::field("capabilities", &S::capabilities).omit_if_none());
  }
  bool operator==(const DeviceUpdate&) const = default;
};

}  // namespace ovist_protocol::cloud

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
extern template struct RecordCodec<cloud::Device>;
extern template struct RecordCodec<cloud::PairedDevice>;
extern template struct RecordCodec<cloud::DeviceUpdate>;
}  // namespace ovist_protocol::json
