// How a match ended: won, lost or drawn with the reported score, or a finishing place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/json.h"

namespace ovist_protocol::games {

// `score` is free text as the event source reported it (e.g. "16-12").
struct Won {
  std::optional<std::string> score;
  static constexpr std::string_view kTag = "won";
  static constexpr auto fields() { return json::fields(json::field("score", &Won::score)); }
  bool operator==(const Won&) const = default;
};

struct Lost {
  std::optional<std::string> score;
  static constexpr std::string_view kTag = "lost";
  static constexpr auto fields() { return json::fields(json::field("score", &Lost::score)); }
  bool operator==(const Lost&) const = default;
};

struct Draw {
  std::optional<std::string> score;
  static constexpr std::string_view kTag = "draw";
  static constexpr auto fields() { return json::fields(json::field("score", &Draw::score)); }
  bool operator==(const Draw&) const = default;
};

// Finished at `place` among `of` positions.
struct Placed {
  std::uint32_t place = 0;
  std::uint32_t of = 0;
  static constexpr std::string_view kTag = "placed";
  static constexpr auto fields() {
    return json::fields(json::field("place", &Placed::place), json::field("of", &Placed::of));
  }
  bool operator==(const Placed&) const = default;
};

struct MatchResult : json::Tagged<Won, Lost, Draw, Placed> {
  static constexpr std::string_view kJsonName = "MatchResult";
  using Tagged::Tagged;
};

}  // namespace ovist_protocol::games

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
extern template struct TaggedCodec<games::MatchResult>;
}  // namespace ovist_protocol::json
