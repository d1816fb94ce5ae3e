// The Steam ticket helper's one reply line: the ticket with the Steam ID it belongs to, or why
// there is none. Written by `ovist-steam-ticket`, read by the recorder's ticket runner.
#pragma once

#include <string>
#include <string_view>

#include "protocol/json.h"

namespace ovist_protocol::api {

enum class SteamTicketFailure { steam_not_running, not_owned, other };
constexpr auto json_enum_names(SteamTicketFailure) {
  return json::EnumNames<3>{"SteamTicketFailure", {"steamNotRunning", "notOwned", "other"}};
}

struct SteamTicketReplyKinds {
  struct Ticket {
    // The ticket's bytes as upper-case hexadecimal.
    std::string ticket;
    // The signed-in user's 64-bit Steam ID in decimal.
    std::string steam_id;
    static constexpr std::string_view kTag = "ticket";
    static constexpr auto fields() {
      return json::fields(json::field("ticket", &Ticket::ticket), json::field("steamId", &Ticket::steam_id));
    }
    bool operator==(const Ticket&) const = default;
  };
  struct Failed {
    SteamTicketFailure reason = SteamTicketFailure::other;
    std::string detail;
    static constexpr std::string_view kTag = "failed";
    static constexpr auto fields() {
      return json::fields(json::field("reason", &Failed::reason), json::field("detail", &Failed::detail));
    }
    bool operator==(const Failed&) const = default;
  };
};

struct SteamTicketReply : SteamTicketReplyKinds,
                          json::Tagged<SteamTicketReplyKinds::Ticket, SteamTicketReplyKinds::Failed> {
  static constexpr std::string_view kJsonName = "SteamTicketReply";
  using Tagged::Tagged;
};

}  // namespace ovist_protocol::api

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
extern template struct TaggedCodec<api::SteamTicketReply>;
}  // namespace ovist_protocol::json
