// What the recorder itself detected for a match before the studio's rounds were attached.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "protocol/json.h"
#include "protocol/library/media_range.h"

namespace ovist_protocol::games {

struct DetectedCounts {
  library::MediaRange range;
  std::uint32_t kills = 0;
  std::uint32_t deaths = 0;
  std::uint32_t kills_outside_rounds = 0;
  // Detected start minus the first round's start, detected end minus the last round's end.
  std::optional<std::int64_t> start_offset_ms;
  std::optional<std::int64_t> end_offset_ms;

  static constexpr std::string_view kJsonName = "DetectedCounts";
  static constexpr auto fields() {
    using S = DetectedCounts;
    return json::fields(json::field("range", &S::range), json::field("kills", &S::kills),
                        json::field("deaths", &S::deaths), json::field("killsOutsideRounds", &S::kills_outside_rounds),
                        json::field("startOffsetMs", &S::start_offset_ms),
                        json::field("endOffsetMs", &S::end_offset_ms));
  }
  bool operator==(const DetectedCounts&) const = default;
};

}  // namespace ovist_protocol::games

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
extern template struct RecordCodec<games::DetectedCounts>;
}  // namespace ovist_protocol::json
