// Tile sizes, strip and storyboard times, sheet layout and the tile plan.
#include "engine/derivatives/filmstrip.h"

#include <algorithm>

#include <fmt/format.h>

namespace ovist_engine::derivatives {

namespace layout {

// Both sides come out even and at least 2, and the height never passes the source's, so small
// pictures are not enlarged. The height rounds down to even; the width is scaled to the nearest
// pixel, then an odd one rounds up. For 1080x1920 at a wanted height of 180, the scaled width is
// 101 and the tile 102x180.
TileSize tile_size(std::uint32_t width, std::uint32_t height, std::uint32_t wanted_height) {
  const std::uint64_t h = height < 3 ? 2 : height;
  const std::uint64_t w = width < 3 ? 2 : width;
  std::uint64_t th = std::min<std::uint64_t>(h, wanted_height);
  if (th < 3) th = 2;
  th &= ~std::uint64_t{1};
  const std::uint64_t scaled = (w * th + h / 2) / h;
  const std::uint64_t tw = scaled < 3 ? 2 : ((scaled + 1) & ~std::uint64_t{1});
  // Rounding up can pass 32 bits: a source 4294967295 wide, kept at its full height, would come to
  // 2^32.
  return TileSize{static_cast<std::uint32_t>(std::min<std::uint64_t>(tw, UINT32_MAX)),
                  static_cast<std::uint32_t>(th)};
}

std::vector<image::RgbImage> sheets(std::span<const image::RgbImage> frames, const SheetLayout& layout) {
  const std::uint64_t grid = std::uint64_t{layout.columns} * layout.rows;
  // An empty grid still takes one frame per round; a step of zero would never end the loop.
  const std::uint64_t per = grid == 0 ? 1 : grid;
  const std::uint64_t columns = std::max<std::uint32_t>(layout.columns, 1);
  std::vector<image::RgbImage> out;
  for (std::size_t first = 0; first < frames.size(); first += per) {
    const std::uint64_t n = std::min<std::uint64_t>(per, frames.size() - first);
    const std::uint64_t f = std::min(n, grid);
    image::RgbImage sheet;
    // The last sheet is cut to the tiles it holds. With 10 columns of 160x90 tiles, 23 frames make
    // 1600x270 (three rows) and 4 frames make 640x90.
    sheet.width = static_cast<std::uint32_t>(std::min(columns, f) * layout.tile_width);
    sheet.height = static_cast<std::uint32_t>((f + columns - 1) / columns * layout.tile_height);
    // Cells left over in the last row stay black.
    sheet.pixels.assign(std::size_t{sheet.width} * sheet.height * 3, 0);
    for (std::uint64_t k = 0; k < n; ++k) {
      const std::uint64_t p = grid == 0 ? 0 : k % grid;
      const auto x = static_cast<std::uint32_t>(p % columns * layout.tile_width);
      const auto y = static_cast<std::uint32_t>(p / columns * layout.tile_height);
      image::blit(sheet, x, y, frames[first + k]);
    }
    out.push_back(std::move(sheet));
  }
  return out;
}

}  // namespace layout

namespace pick {

namespace {

__extension__ using Wide = __int128;

// ⌈a / b⌉ for b > 0, also for negative a.
std::int64_t ceil_div(std::int64_t a, std::int64_t b) {
  // Division truncates towards zero, which is already the ceiling for a negative a: -7 / 2 gives
  // -3, while 7 / 2 gives 3 and needs the step up to 4.
  const std::int64_t q = a / b;
  return (a % b != 0 && a > 0) ? q + 1 : q;
}

}  // namespace

std::string too_many_tiles(MediaTime span, MediaTime interval) {
  return fmt::format("{} µs at a tile every {} µs make more than {} tiles", span.value, interval.value, kMaxTiles);
}

std::vector<MediaTime> strip_times(MediaTime start_time, MediaTime end_time, MediaTime interval) {
  // An interval of zero or less would keep the loop from advancing, so the step is at least 1 µs.
  const std::int64_t iv = interval.value < 2 ? 1 : interval.value;
  const std::int64_t start = start_time.value;
  const std::int64_t end = end_time.value;
  if (start >= end) return {};
  // In 128 bits: the span between far times, and the multiple after the last one, pass 64 bits.
  const Wide margin = std::min<Wide>((Wide{end} - start) / 2, 50'000);
  // Times stop short of the end by 50 ms, or by half the span when that is less.
  const Wide last = end - margin;
  std::vector<MediaTime> grid;
  // Times are multiples of the interval counted from zero, not from start, so adjoining spans
  // share one grid: 2.5 s to 6 s at 1 s gives 3, 4 and 5 s. The loop may collect one more than
  // kMaxTiles, so an oversized request shows in the result's length.
  for (Wide t = Wide{ceil_div(start, iv)} * iv; t < last && grid.size() <= kMaxTiles; t += iv) {
    grid.push_back(MediaTime{static_cast<std::int64_t>(t)});
  }
  // A span of up to about one and a quarter intervals gets a single tile at its start, and only if
  // a grid time falls inside: at 1 s, 2.5 to 3.5 s gives 2.5 s, while 2.1 to 2.9 s gives nothing.
  if (last - start > Wide{iv} + iv / 4) return grid;
  if (!grid.empty()) return {MediaTime{start}};
  return {};
}

std::vector<MediaTime> storyboard_times(MediaTime duration, MediaTime interval) {
  const std::int64_t iv = interval.value < 2 ? 1 : interval.value;
  // At least 1, so that even an empty or negative duration yields the tile at time 0.
  const std::int64_t until = std::max<std::int64_t>(duration.value, 1);
  std::vector<MediaTime> out;
  for (Wide t = 0; t < until && out.size() <= kMaxTiles; t += iv) out.push_back(MediaTime{static_cast<std::int64_t>(t)});
  return out;
}

// Places tiles by the same arithmetic as layout::sheets, so both need the same layout and frame
// order, and must change together. With 4 columns, 2 rows and 160x90 tiles, tile 13 is on sheet 1
// at cell 5, so x is 160 and y is 90.
ovist_protocol::jobs::FilmstripIndex tile_plan(std::span<const MediaTime> times, MediaTime end,
                                               const layout::SheetLayout& layout,
                                               std::vector<std::string> sheet_names) {
  ovist_protocol::jobs::FilmstripIndex index;
  index.tile_width = layout.tile_width;
  index.tile_height = layout.tile_height;
  index.sheets = std::move(sheet_names);
  const std::uint64_t grid = std::max<std::uint64_t>(std::uint64_t{layout.columns} * layout.rows, 1);
  const std::uint64_t columns = std::max<std::uint32_t>(layout.columns, 1);
  for (std::size_t i = 0; i < times.size(); ++i) {
    ovist_protocol::jobs::FilmstripTile tile;
    tile.start = times[i];
    // Each tile lasts until the next one starts, and the last until end.
    tile.end = i + 1 < times.size() ? times[i + 1] : end;
    // An end before the last time gives that tile zero length instead of a negative one.
    if (tile.end.value < tile.start.value) tile.end = tile.start;
    const std::uint64_t p = i % grid;
    tile.sheet = static_cast<std::uint32_t>(i / grid);
    tile.x = static_cast<std::uint32_t>(p % columns * layout.tile_width);
    tile.y = static_cast<std::uint32_t>(p / columns * layout.tile_height);
    index.tiles.push_back(tile);
  }
  return index;
}

}  // namespace pick

}  // namespace ovist_engine::derivatives
