// The per-game switches: automatic starts and the automatic clip rules that are on.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "protocol/json.h"
#include "protocol/quantities.h"

namespace ovist_protocol::settings {

namespace json = ovist_protocol::json;

struct GameSettings {
  GameId game;
  bool enabled = false;
  std::vector<std::string> auto_clip_events;

  static constexpr std::string_view kJsonName = "GameSettings";
  static constexpr auto fields() {
    using S = GameSettings;
    return json::fields(json::field("game", &S::game), json::field("enabled", &S::enabled),
                        json::field("autoClipEvents", &S::auto_clip_events));
  }
  bool operator==(const GameSettings&) const = default;
};

}  // namespace ovist_protocol::settings

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
extern template struct RecordCodec<settings::GameSettings>;
}  // namespace ovist_protocol::json
