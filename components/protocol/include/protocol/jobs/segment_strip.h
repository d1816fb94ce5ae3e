// The record that lies beside one segment's strip image.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/json.h"
#include "protocol/library/media_range.h"
#include "protocol/quantities.h"

namespace ovist_protocol::jobs {

namespace json = ovist_protocol::json;

struct SegmentStrip {
  SegmentSeq seq;
  library::MediaRange range;        // the segment's span of session media time
  std::optional<std::string> file;  // the strip image's file name; none when no image was written
  std::uint32_t tile_width = 0;
  std::uint32_t tile_height = 0;
  std::vector<MediaTime> tiles;  // the session time each tile shows, in tile order

  static constexpr std::string_view kJsonName = "SegmentStrip";
  static constexpr auto fields() {
    using S = SegmentStrip;
    return json::fields(json::field("seq", &S::seq), json::field("range", &S::range), json::field("file", &S::file),
                        json::field("tileWidth", &S::tile_width), json::field("tileHeight", &S::tile_height),
                        json::field("tiles", &S::tiles));
  }
  bool operator==(const SegmentStrip&) const = default;
};

}  // namespace ovist_protocol::jobs

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
extern template struct RecordCodec<jobs::SegmentStrip>;
}  // namespace ovist_protocol::json
