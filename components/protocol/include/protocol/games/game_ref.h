// A game named by its identifier and its display name.
#pragma once

#include <string>
#include <string_view>

#include "protocol/json.h"
#include "protocol/quantities.h"

namespace ovist_protocol::games {

struct GameRef {
  GameId id;
  std::string name;

  static constexpr std::string_view kJsonName = "GameRef";
  static constexpr auto fields() {
    using S = GameRef;
    return json::fields(json::field("id", &S::id), json::field("name", &S::name));
  }
  bool operator==(const GameRef&) const = default;
};

}  // namespace ovist_protocol::games

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
extern template struct RecordCodec<games::GameRef>;
}  // namespace ovist_protocol::json
