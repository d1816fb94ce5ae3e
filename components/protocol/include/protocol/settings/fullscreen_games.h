// Whether programs running full screen are taken for games, and those never taken so.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "protocol/json.h"

namespace ovist_protocol::settings {

namespace json = ovist_protocol::json;

struct FullscreenGames {
  bool enabled = true;
  std::vector<std::string> never;

  static constexpr std::string_view kJsonName = "FullscreenGames";
  static constexpr auto fields() {
    using S = FullscreenGames;
    return json::fields(json::field("enabled", &S::enabled), json::field("never", &S::never));
  }
  bool operator==(const FullscreenGames&) const = default;
};

}  // namespace ovist_protocol::settings

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
extern template struct RecordCodec<settings::FullscreenGames>;
}  // namespace ovist_protocol::json
