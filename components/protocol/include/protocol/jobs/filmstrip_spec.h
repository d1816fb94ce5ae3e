// The timing, tile size, sheet grid, image quality and level of a filmstrip or storyboard.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "protocol/json.h"
#include "protocol/quantities.h"

namespace ovist_protocol::jobs {

namespace json = ovist_protocol::json;

// strip: the filmstrip (folder `filmstrip`); storyboard: the storyboard (folder `storyboard`).
enum class FilmstripLevel { strip, storyboard };
constexpr auto json_enum_names(FilmstripLevel) {
  return json::EnumNames<2>{"FilmstripLevel", {"strip", "storyboard"}};
}

struct FilmstripSpec {
  MediaTime interval;  // between the frames of successive tiles
  std::uint32_t tile_height = 0;
  std::uint32_t columns = 0;
  std::uint32_t rows = 0;
  std::uint8_t quality = 0;  // JPEG quality
  FilmstripLevel level = FilmstripLevel::strip;

  // The value checks a job runs before it makes anything; the first failing one's message.
  std::expected<void, std::string> validate() const;

  static constexpr std::string_view kJsonName = "FilmstripSpec";
  static constexpr auto fields() {
    using S = FilmstripSpec;
    return json::fields(json::field("interval", &S::interval), json::field("tileHeight", &S::tile_height),
                        json::field("columns", &S::columns), json::field("rows", &S::rows),
                        json::field("quality", &S::quality),
                        json::field("level", &S::level).defaulted_to([] { return FilmstripLevel::strip; }));
  }
  bool operator==(const FilmstripSpec&) const = default;
};

}  // namespace ovist_protocol::jobs

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
extern template struct RecordCodec<jobs::FilmstripSpec>;
}  // namespace ovist_protocol::json
