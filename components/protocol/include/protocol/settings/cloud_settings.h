// The cloud switches of a PC and its upload rate limit.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "protocol/json.h"

namespace ovist_protocol::settings {

namespace json = ovist_protocol::json;

struct CloudSettings {
  bool signed_in = false;
  bool stream_sessions = false;
  // Kilobits per second; no value: no limit.
  std::optional<std::uint32_t> upload_cap_kbps;

  static constexpr std::string_view kJsonName = "CloudSettings";
  static constexpr auto fields() {
    using S = CloudSettings;
    return json::fields(json::field("signedIn", &S::signed_in), json::field("streamSessions", &S::stream_sessions),
                        json::field("uploadCapKbps", &S::upload_cap_kbps));
  }
  bool operator==(const CloudSettings&) const = default;
};

}  // namespace ovist_protocol::settings

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
extern template struct RecordCodec<settings::CloudSettings>;
}  // namespace ovist_protocol::json
