// Tile sizes, strip and storyboard times, sheet layout and the tile plan.
#include "engine/derivatives/filmstrip.h"

#include <gtest/gtest.h>

#include <limits>

namespace ovist_engine::derivatives {
namespace {

using layout::SheetLayout;
using layout::TileSize;

// Checks the arithmetic behind filmstrips without decoding media: tile sizes, the times at which
// pictures are taken, the packing of tiles into sheets, and the index locating each tile. Times
// are compared as plain microsecond counts, and sheets through flat grey frames whose shade
// identifies them. The sheet and plan tests use the same five-by-two grid with 23 tiles, so image
// placement and index coordinates can be checked against each other.
std::vector<std::int64_t> us(const std::vector<MediaTime>& times) {
  std::vector<std::int64_t> out;
  for (auto t : times) out.push_back(t.value);
  return out;
}

TEST(DerivativesFilmstrip, TileSizeKeepsAspectEvenAndNoTallerThanTheSource) {
  struct Case {
    std::uint32_t w, h, wanted;
    TileSize want;
  };
  // Odd sizes go up to the next even number: 3440x1440 at 90 gives a width of 215, hence 216.
  // Width follows the height after that step: at a wanted height of 1 the height becomes 2, and 2
  // * 1920 / 1080 = 3.56 becomes 4. A 50-pixel source caps the wanted 90, and a source of zero
  // size still yields 2x2.
  for (const auto& c : std::vector<Case>{{1920, 1080, 90, {160, 90}},
                                         {1920, 1080, 180, {320, 180}},
                                         {3440, 1440, 90, {216, 90}},
                                         {1080, 1920, 90, {52, 90}},
                                         {100, 50, 90, {100, 50}},
                                         {0, 0, 90, {2, 2}},
                                         {1920, 1080, 1, {4, 2}}}) {
    EXPECT_EQ(layout::tile_size(c.w, c.h, c.wanted), c.want) << c.w << "x" << c.h << " at " << c.wanted;
  }
}

TEST(DerivativesFilmstrip, StripTimesFollowTheSessionGrid) {
  constexpr std::int64_t s = 1'000'000;
  constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kSmallest = std::numeric_limits<std::int64_t>::min();
  // Twice this is one past `kLargest`, while `kSmallest` is exactly minus twice this, so a grid of
  // this step meets both ends of the range.
  constexpr std::int64_t kHalf = std::int64_t{1} << 62;
  struct Case {
    std::int64_t start, end, interval;
    std::vector<std::int64_t> want;
  };
  // The end is exclusive, and a grid time too close to it is dropped as well: with a 2 s interval,
  // 550'000 us left after 2 s is too little, and one microsecond more is enough. An interval of 0
  // acts as 1 us.
  for (const auto& c : std::vector<Case>{{0, 4 * s, 2 * s, {0, 2 * s}},
                                         {0, 2 * s, 2 * s, {0}},
                                         {2 * s, 4 * s, 2 * s, {2 * s}},
                                         {0, 2'550'000, 2 * s, {0}},
                                         {0, 2'550'001, 2 * s, {0, 2 * s}},
                                         {1'000'001, 2 * s, 2 * s, {}},
                                         {5 * s, 5 * s, 2 * s, {}},
                                         {2 * s, 6 * s, 2 * s, {2 * s, 4 * s}},
                                         // A start off the grid continues the grid, not the segment.
                                         {1 * s, 6 * s, 2 * s, {2 * s, 4 * s}},
                                         {-3 * s, 1 * s, 2 * s, {-2 * s, 0}},
                                         {0, 3, 0, {0, 1}},
                                         // At the ends of 64 bits: the grid stops, never wrapping.
                                         {kLargest - 4 * s, kLargest, kHalf, {}},
                                         {kLargest - 4 * s, kLargest, kLargest / 2, {}},
                                         {kLargest / 2, kLargest, kHalf, {kLargest / 2}},
                                         {kSmallest, kLargest, kHalf, {kSmallest, -kHalf, 0, kHalf}},
                                         {kSmallest, kSmallest + 4 * s, kHalf, {kSmallest}}}) {
    EXPECT_EQ(us(pick::strip_times(MediaTime{c.start}, MediaTime{c.end}, MediaTime{c.interval})), c.want)
        << c.start << ".." << c.end << " every " << c.interval;
  }
}

TEST(DerivativesFilmstrip, StoryboardTimesCoverTheClipFromZero) {
  EXPECT_EQ(us(pick::storyboard_times(MediaTime{0}, MediaTime{1'000'000})), (std::vector<std::int64_t>{0}));
  EXPECT_EQ(us(pick::storyboard_times(MediaTime{-5}, MediaTime{1'000'000})), (std::vector<std::int64_t>{0}));
  // Unlike `strip_times`, a last tile with only half a second left after it is kept.
  EXPECT_EQ(us(pick::storyboard_times(MediaTime{2'500'000}, MediaTime{1'000'000})),
            (std::vector<std::int64_t>{0, 1'000'000, 2'000'000}));
  // An interval below one counts as 1 us, so the loop still advances and ends.
  EXPECT_EQ(us(pick::storyboard_times(MediaTime{3}, MediaTime{-1})), (std::vector<std::int64_t>{0, 1, 2}));
  // A duration no recording has: the list stops one past the most tiles, for the job to refuse.
  constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(pick::storyboard_times(MediaTime{kLargest}, MediaTime{1'000'000}).size(), pick::kMaxTiles + 1);
  // The step is 2^62, so a third time would be 2^63, which does not fit; the list ends at the
  // second.
  EXPECT_EQ(us(pick::storyboard_times(MediaTime{kLargest}, MediaTime{kLargest / 2 + 1})),
            (std::vector<std::int64_t>{0, kLargest / 2 + 1}));
  EXPECT_EQ(pick::strip_times(MediaTime{0}, MediaTime{kLargest}, MediaTime{2}).size(), pick::kMaxTiles + 1);
}

// All three channels are equal, so `at` can identify a tile from one of them.
image::RgbImage tile(std::uint8_t shade, std::uint32_t w = 4, std::uint32_t h = 2) {
  return image::filled(w, h, {shade, shade, shade});
}

// Pixels are packed row by row at three bytes each, and this reads the first channel. The `size_t`
// widens the product before it is multiplied; x and y must lie inside the image.
std::uint8_t at(const image::RgbImage& img, std::uint32_t x, std::uint32_t y) {
  return img.pixels[(std::size_t{y} * img.width + x) * 3];
}

TEST(DerivativesFilmstrip, SheetsFillRowByRowAndTheLastShrinksToItsTiles) {
  std::vector<image::RgbImage> frames;
  // Shades start at 1 because 0 is the black of unfilled cells; frame n therefore has shade n + 1.
  for (int i = 0; i < 23; ++i) frames.push_back(tile(static_cast<std::uint8_t>(i + 1)));
  // Five columns by two rows of 4x2 tiles hold ten frames a sheet, so 23 frames split into 10, 10
  // and 3.
  const SheetLayout grid{5, 2, 4, 2};
  const auto sheets = layout::sheets(frames, grid);
  ASSERT_EQ(sheets.size(), 3u);
  EXPECT_EQ(sheets[0].width, 20u);
  EXPECT_EQ(sheets[0].height, 4u);
  EXPECT_EQ(sheets[1].width, 20u);
  EXPECT_EQ(sheets[2].width, 12u);  // three tiles wide, not five
  EXPECT_EQ(sheets[2].height, 2u);  // one row, not two
  EXPECT_EQ(at(sheets[0], 0, 0), 1);
  EXPECT_EQ(at(sheets[0], 4, 0), 2);
  // Row y = 2 is the second tile row, which begins with frame 5.
  EXPECT_EQ(at(sheets[0], 0, 2), 6);
  EXPECT_EQ(at(sheets[1], 8, 0), 13);  // frame 12
  EXPECT_EQ(at(sheets[2], 11, 1), 23);

  // A smaller frame leaves the rest of its cell black; no frames, no sheets.
  std::vector<image::RgbImage> uneven{tile(9, 2, 1), tile(8)};
  const auto one = layout::sheets(uneven, SheetLayout{2, 1, 4, 2});
  ASSERT_EQ(one.size(), 1u);
  // The 2x1 frame sits in the top left corner of its 4x2 cell, neither scaled nor centred, so x =
  // 3 and y = 1 fall outside it.
  EXPECT_EQ(at(one[0], 1, 0), 9);
  EXPECT_EQ(at(one[0], 3, 0), 0);
  EXPECT_EQ(at(one[0], 0, 1), 0);
  EXPECT_TRUE(layout::sheets({}, grid).empty());
}

TEST(DerivativesFilmstrip, TilePlanPlacesEachTimeOnItsSheet) {
  std::vector<MediaTime> times;
  for (int i = 0; i < 23; ++i) times.push_back(MediaTime{i * 1'000'000});
  // A tile ends where the next one starts, so tile 4 gets an empty span here and must still be
  // listed.
  times[5] = times[4];  // a tile whose next time equals its own start
  const auto index = pick::tile_plan(times, MediaTime{22'500'000}, SheetLayout{5, 2, 160, 90},
                                     {"sheet-000.jpg", "sheet-001.jpg", "sheet-002.jpg"});
  EXPECT_EQ(index.tile_width, 160u);
  EXPECT_EQ(index.tile_height, 90u);
  ASSERT_EQ(index.tiles.size(), 23u);
  EXPECT_EQ(index.tiles[12].sheet, 1u);
  // Tile 12 is the third on the second sheet: 12 - 10 = 2 columns of 160 pixels. Tile 7 below is
  // in the second row, hence y = 90.
  EXPECT_EQ(index.tiles[12].x, 320u);
  EXPECT_EQ(index.tiles[12].y, 0u);
  EXPECT_EQ(index.tiles[7].y, 90u);
  EXPECT_EQ(index.tiles[4].end, index.tiles[4].start);
  // The last tile has no successor, so it takes the end passed in.
  EXPECT_EQ(index.tiles[22].end.value, 22'500'000);
  // An end before the last start is the start.
  const std::vector<MediaTime> two{MediaTime{0}, MediaTime{5}};
  // The end of 1 lies before the last start of 5, so 5 is used and no span is negative.
  EXPECT_EQ(pick::tile_plan(two, MediaTime{1}, SheetLayout{1, 1, 2, 2}, {}).tiles[1].end.value, 5);
}

}  // namespace
}  // namespace ovist_engine::derivatives
