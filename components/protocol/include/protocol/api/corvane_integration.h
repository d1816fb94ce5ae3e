// The Corvane integration that the cloud delivers and the account link stores as "integration":
// switched off, or the studio client's settings. The client secret comes from the cloud at run
// time; nothing here holds a value of its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "protocol/api/steam_sign_in.h"
#include "protocol/json.h"

namespace ovist_protocol::api {

struct CorvaneClientConfig {
  std::string token_url;
  std::string api_url;
  std::string client_id;
  std::string client_secret;
  std::string audience;
  std::string tenancy;
  SteamSignIn steam;
  std::optional<std::string> user_agent;  // left out when absent

  static constexpr std::string_view kJsonName = "CorvaneClientConfig";
  static constexpr auto fields() {
    using S = CorvaneClientConfig;
    return json::fields(json::field("tokenUrl", &S::token_url), json::field("apiUrl", &S::api_url),
                        json::field("clientId", &S::client_id), json::field("clientSecret", &S::client_secret),
                        json::field("audience", &S::audience), json::field("tenancy", &S::tenancy),
                        json::field("steam", &S::steam), json::field("userAgent", &S::user_agent).omit_if_none());
  }
  bool operator==(const CorvaneClientConfig&) const = default;
};

struct CorvaneIntegrationKinds {
  using Disabled = json::Unit<"disabled">;
  struct Enabled {
    CorvaneClientConfig client;
    static constexpr std::string_view kTag = "enabled";
    static constexpr auto fields() { return json::fields(json::field("client", &Enabled::client)); }
    bool operator==(const Enabled&) const = default;
  };
};

struct CorvaneIntegration : CorvaneIntegrationKinds,
                            json::Tagged<CorvaneIntegrationKinds::Disabled, CorvaneIntegrationKinds::Enabled> {
  static constexpr std::string_view kJsonName = "CorvaneIntegration";
  static constexpr std::string_view kTagMember = "state";
  using Tagged::Tagged;
};

}  // namespace ovist_protocol::api

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
extern template struct RecordCodec<api::CorvaneClientConfig>;
extern template struct TaggedCodec<api::CorvaneIntegration>;
}  // namespace ovist_protocol::json
