// The Steam sign-in that the Corvane account link asks of the Steam ticket helper: which app
// and which kind of ticket. Also the helper's request on its standard input.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/json.h"

namespace ovist_protocol::api {

struct SteamTicketKindKinds {
  using Session = json::Unit<"session">;
  struct WebApi {
    std::optional<std::string> identity;
    static constexpr std::string_view kTag = "webApi";
    static constexpr auto fields() { return json::fields(json::field("identity", &WebApi::identity)); }
    bool operator==(const WebApi&) const = default;
  };
};

struct SteamTicketKind : SteamTicketKindKinds, json::Tagged<SteamTicketKindKinds::Session, SteamTicketKindKinds::WebApi> {
  static constexpr std::string_view kJsonName = "SteamTicketKind";
  using Tagged::Tagged;
};

struct SteamSignIn {
  std::uint32_t app_id = 0;
  SteamTicketKind ticket;

  static constexpr std::string_view kJsonName = "SteamSignIn";
  static constexpr auto fields() {
    return json::fields(json::field("appId", &SteamSignIn::app_id), json::field("ticket", &SteamSignIn::ticket));
  }
  bool operator==(const SteamSignIn&) const = default;
};

}  // namespace ovist_protocol::api

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
extern template struct TaggedCodec<api::SteamTicketKind>;
extern template struct RecordCodec<api::SteamSignIn>;
}  // namespace ovist_protocol::json
