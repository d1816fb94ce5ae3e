// The state of the Corvane account link as clients see it.
#pragma once

#include <optional>

#include <string>
#include <string_view>

#include "protocol/json.h"
#include "protocol/settings/corvane_id.h"
#include "protocol/quantities.h"

namespace ovist_protocol::status {

namespace json = ovist_protocol::json;

// Expresses the account link as one of seven tagged states, where a state holds just the data that
// applies to it. Linking and waiting name the platform, linked adds the identity and an expiry
// time, and expired and failed give a reason from CorvaneLinkError. These types describe a state
// and its JSON form; they do not enforce which state may follow which.
enum class LinkPlatform { steam };
constexpr auto json_enum_names(LinkPlatform) { return json::EnumNames<1>{"LinkPlatform", {"steam"}}; }

enum class CorvaneLinkError { steam_not_running, game_not_owned, steam_unavailable, sign_in_required, rejected, offline };
// Names match enumerators by position: steam_unavailable is third, and so is "steamUnavailable".
// Inserting a value in one list alone would shift the names of those after it.
constexpr auto json_enum_names(CorvaneLinkError) {
  return json::EnumNames<6>{"CorvaneLinkError",
                            {"steamNotRunning", "gameNotOwned", "steamUnavailable", "signInRequired", "rejected",
                             "offline"}};
}

struct CorvaneLinkKinds {
  using Unavailable = json::Unit<"unavailable">;
  using Unlinked = json::Unit<"unlinked">;
  struct Linking {
    LinkPlatform platform = LinkPlatform::steam;
    static constexpr std::string_view kTag = "linking";
    static constexpr auto fields() { return json::fields(json::field("platform", &Linking::platform)); }
    bool operator==(const Linking&) const = default;
  };
  // Has the same member as Linking, so in JSON only the tag tells the two apart.
  struct Waiting {
    LinkPlatform platform = LinkPlatform::steam;
    static constexpr std::string_view kTag = "waiting";
    static constexpr auto fields() { return json::fields(json::field("platform", &Waiting::platform)); }
    bool operator==(const Waiting&) const = default;
  };
  struct Linked {
    LinkPlatform platform = LinkPlatform::steam;
    std::optional<settings::CorvaneId> corvane_id;  // null when the studio name is unknown
    // A point in time, not a remaining duration; compare it with the current time.
    UnixMillis expires_at{};
    static constexpr std::string_view kTag = "linked";
    static constexpr auto fields() {
      return json::fields(json::field("platform", &Linked::platform), json::field("corvaneId", &Linked::corvane_id),
                          json::field("expiresAt", &Linked::expires_at));
    }
    bool operator==(const Linked&) const = default;
  };
  // Keeps room for the identity that Linked had, so a client can still show which account has to
  // be linked again, and replaces the expiry time with a reason.
  struct Expired {
    LinkPlatform platform = LinkPlatform::steam;
    std::optional<settings::CorvaneId> corvane_id;  // null when the studio name is unknown
    // The default is spelled out because the enum's zero value is steam_not_running, which would
    // name a specific cause nobody reported.
    CorvaneLinkError reason = CorvaneLinkError::rejected;
    static constexpr std::string_view kTag = "expired";
    static constexpr auto fields() {
      return json::fields(json::field("platform", &Expired::platform),
                          json::field("corvaneId", &Expired::corvane_id), json::field("reason", &Expired::reason));
    }
    bool operator==(const Expired&) const = default;
  };
  // Unlike Expired it has no corvane_id, so code handling both cannot count on an identity.
  struct Failed {
    LinkPlatform platform = LinkPlatform::steam;
    CorvaneLinkError reason = CorvaneLinkError::rejected;
    static constexpr std::string_view kTag = "failed";
    static constexpr auto fields() {
      return json::fields(json::field("platform", &Failed::platform), json::field("reason", &Failed::reason));
    }
    bool operator==(const Failed&) const = default;
  };
};

// A new state has to be listed here as well as declared in CorvaneLinkKinds; declaring the struct
// alone does not make it part of the union.
struct CorvaneLink : CorvaneLinkKinds,
                     json::Tagged<CorvaneLinkKinds::Unavailable, CorvaneLinkKinds::Unlinked,
                                  CorvaneLinkKinds::Linking, CorvaneLinkKinds::Waiting, CorvaneLinkKinds::Linked,
                                  CorvaneLinkKinds::Expired, CorvaneLinkKinds::Failed> {
  static constexpr std::string_view kJsonName = "CorvaneLink";
  using Tagged::Tagged;
};

}  // namespace ovist_protocol::status

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
// One codec serves the whole union, so the nested state structs have no lines of their own.
extern template struct TaggedCodec<status::CorvaneLink>;
}  // namespace ovist_protocol::json
