// The index.json of a filmstrip or storyboard folder: its sheets and where each tile lies on them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/json.h"
#include "protocol/quantities.h"

namespace ovist_protocol::jobs {

namespace json = ovist_protocol::json;

// The span a tile stands for and the pixel rectangle's top-left corner on sheet `sheet`.
struct FilmstripTile {
  MediaTime start;
  MediaTime end;
  std::uint32_t sheet = 0;  // position in the index's `sheets`
  std::uint32_t x = 0;
  std::uint32_t y = 0;

  static constexpr std::string_view kJsonName = "FilmstripTile";
  static constexpr auto fields() {
    using S = FilmstripTile;
    return json::fields(json::field("start", &S::start), json::field("end", &S::end), json::field("sheet", &S::sheet),
                        json::field("x", &S::x), json::field("y", &S::y));
  }
  bool operator==(const FilmstripTile&) const = default;
};

struct FilmstripIndex {
  std::uint32_t tile_width = 0;
  std::uint32_t tile_height = 0;
  std::vector<std::string> sheets;   // sheet image file names, in sheet order
  std::vector<FilmstripTile> tiles;  // in time order, over all sheets

  // The tiles that overlap [from, to) (an absent bound is open), with only the sheets they use,
  // renumbered in order of first use. Tiles naming no sheet are dropped.
  FilmstripIndex window(std::optional<MediaTime> from, std::optional<MediaTime> to) const;

  static constexpr std::string_view kJsonName = "FilmstripIndex";
  static constexpr auto fields() {
    using S = FilmstripIndex;
    return json::fields(json::field("tileWidth", &S::tile_width), json::field("tileHeight", &S::tile_height),
                        json::field("sheets", &S::sheets), json::field("tiles", &S::tiles));
  }
  bool operator==(const FilmstripIndex&) const = default;
};

// The WebVTT text beside an index (index.vtt): one cue a tile, pointing at its sheet rectangle.
std::string storyboard_vtt(const FilmstripIndex& index);

}  // namespace ovist_protocol::jobs

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
extern template struct RecordCodec<jobs::FilmstripTile>;
extern template struct RecordCodec<jobs::FilmstripIndex>;
}  // namespace ovist_protocol::json
