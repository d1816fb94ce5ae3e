// Filmstrip and storyboard geometry: the tile size, which frame times a segment's strip or a
// clip's sheets take, how frames are laid out on sheets, and the tile plan of index.json. Pure
// functions; any thread. The simulated media backend draws its placeholder sheets with them too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/derivatives/image.h"
#include "protocol/jobs/filmstrip_index.h"
#include "protocol/quantities.h"

namespace ovist_engine::derivatives {

using ovist_protocol::MediaTime;

namespace layout {

struct SheetLayout {
  std::uint32_t columns = 0;
  std::uint32_t rows = 0;
  std::uint32_t tile_width = 0;
  std::uint32_t tile_height = 0;
};

struct TileSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const TileSize&) const = default;
};

// A tile no taller than the source, both sides even and at least 2, the aspect kept.
TileSize tile_size(std::uint32_t width, std::uint32_t height, std::uint32_t wanted_height);

// The frames, in time order, cut into sheets of columns × rows tiles; a last partial sheet
// shrinks to its tiles. `columns` must not be 0.
std::vector<image::RgbImage> sheets(std::span<const image::RgbImage> frames, const SheetLayout& layout);

}  // namespace layout

namespace pick {

// The most tiles that one segment's strip or one clip's sheets hold. The time lists below stop
// one past it and the jobs refuse a list that long, so that a duration from a file far past any
// recording builds no list without end.
inline constexpr std::size_t kMaxTiles = std::size_t{1} << 20;
// Why a list of more than kMaxTiles is refused, for `span` µs at a tile every `interval`.
std::string too_many_tiles(MediaTime span, MediaTime interval);

// The session times of one segment's strip tiles: the multiples of the interval in
// [start, end − min(half the span, 50 ms)), or only `start` when that span is at most 1.25
// intervals and holds one.
std::vector<MediaTime> strip_times(MediaTime start, MediaTime end, MediaTime interval);

// 0, interval, 2 × interval, … below max(duration, 1).
std::vector<MediaTime> storyboard_times(MediaTime duration, MediaTime interval);

// One tile a time, each ending at the next time (the last at `end`), placed like `sheets` does.
ovist_protocol::jobs::FilmstripIndex tile_plan(std::span<const MediaTime> times, MediaTime end,
                                               const layout::SheetLayout& layout,
                                               std::vector<std::string> sheet_names);

}  // namespace pick

}  // namespace ovist_engine::derivatives
