// The state of the link to the cloud service.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/id.h"
#include "protocol/json.h"
#include "protocol/quantities.h"

namespace ovist_protocol::status {

namespace json = ovist_protocol::json;

// Models the link as one of two tagged alternatives: unlinked, which carries no data, and linked,
// which carries the service's address, this device's id and the sync progress. CloudLinkKinds just
// groups the alternatives; CloudLink inherits it, so they can be written as CloudLink::Linked.
struct CloudLinkKinds {
  using Unlinked = json::Unit<"unlinked">;
  struct Linked {
    std::string url;
    DeviceId device_id;
    // Separate from being linked: a link whose connection is down stays `Linked` with false here.
    bool connected = false;
    std::uint32_t pending_changes = 0;
    std::optional<UnixMillis> last_synced_at;
    bool sync_clip_list = false;
    static constexpr std::string_view kTag = "linked";
    static constexpr auto fields() {
      using S = Linked;
      return json::fields(json::field("url", &S::url), json::field("deviceId", &S::device_id),
                          json::field("connected", &S::connected), json::field("pendingChanges", &S::pending_changes),
                          json::field("lastSyncedAt", &S::last_synced_at),
                          json::field("syncClipList", &S::sync_clip_list));
    }
    bool operator==(const Linked&) const = default;
  };
};

// Takes over Tagged's constructors explicitly, since a derived class does not inherit them by
// itself.
struct CloudLink : CloudLinkKinds, json::Tagged<CloudLinkKinds::Unlinked, CloudLinkKinds::Linked> {
  static constexpr std::string_view kJsonName = "CloudLink";
  using Tagged::Tagged;
};

}  // namespace ovist_protocol::status

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
extern template struct TaggedCodec<status::CloudLink>;
}  // namespace ovist_protocol::json
