// Whose derivatives: a session's or a clip's.
#pragma once

#include <string_view>

#include "protocol/id.h"
#include "protocol/json.h"

namespace ovist_protocol::jobs {

namespace json = ovist_protocol::json;

// Says whether derivatives belong to a session or a clip, holding just that record's identifier.
// The alternatives live in this base so that `DerivativeOwner` can both list them as its tagged
// choices and expose them as `DerivativeOwner::Session` and `DerivativeOwner::Clip`. The tag
// selects the identifier's type, and its JSON member name differs too: "sessionId" or "clipId".
struct DerivativeOwnerKinds {
  struct Session {
    SessionId session_id;
    static constexpr std::string_view kTag = "session";
    static constexpr auto fields() { return json::fields(json::field("sessionId", &Session::session_id)); }
    bool operator==(const Session&) const = default;
  };
  struct Clip {
    ClipId clip_id;
    static constexpr std::string_view kTag = "clip";
    static constexpr auto fields() { return json::fields(json::field("clipId", &Clip::clip_id)); }
    bool operator==(const Clip&) const = default;
  };
};

struct DerivativeOwner : DerivativeOwnerKinds,
                         json::Tagged<DerivativeOwnerKinds::Session, DerivativeOwnerKinds::Clip> {
  static constexpr std::string_view kJsonName = "DerivativeOwner";
  using Tagged::Tagged;
};

}  // namespace ovist_protocol::jobs

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
extern template struct TaggedCodec<jobs::DerivativeOwner>;
}  // namespace ovist_protocol::json
