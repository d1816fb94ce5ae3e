// Hints that steer the choice of a thumbnail or poster frame, on the source file's own timeline.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "protocol/json.h"
#include "protocol/library/media_range.h"
#include "protocol/quantities.h"

namespace ovist_protocol::jobs {

namespace json = ovist_protocol::json;

struct ThumbnailPick {
  std::optional<MediaTime> focus;          // the time near which the frame is chosen
  std::vector<library::MediaRange> avoid;  // spans whose frames are not to be chosen

  static constexpr std::string_view kJsonName = "ThumbnailPick";
  static constexpr auto fields() {
    using S = ThumbnailPick;
    return json::fields(json::field("focus", &S::focus), json::field("avoid", &S::avoid).defaulted());
  }
  bool operator==(const ThumbnailPick&) const = default;
};

}  // namespace ovist_protocol::jobs

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
extern template struct RecordCodec<jobs::ThumbnailPick>;
}  // namespace ovist_protocol::json
