// Defaults for sharing clips.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "protocol/json.h"

namespace ovist_protocol::settings {

namespace json = ovist_protocol::json;

struct SharingSettings {
  // Days; no value: links never expire.
  std::optional<std::uint32_t> link_expiry_days;
  std::uint32_t discord_max_megabytes = 0;
  bool include_game_in_title = false;

  static constexpr std::string_view kJsonName = "SharingSettings";
  static constexpr auto fields() {
    using S = SharingSettings;
    return json::fields(json::field("linkExpiryDays", &S::link_expiry_days),
                        json::field("discordMaxMegabytes", &S::discord_max_megabytes),
                        json::field("includeGameInTitle", &S::include_game_in_title));
  }
  bool operator==(const SharingSettings&) const = default;
};

}  // namespace ovist_protocol::settings

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
extern template struct RecordCodec<settings::SharingSettings>;
}  // namespace ovist_protocol::json
