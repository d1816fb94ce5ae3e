// The session strip index built from strip records, and the shared cache's entries: loading,
// merging, the orchestrator's additions and removals.
#include <fmt/format.h>
#include <gmock/gmock.h>

#include "protocol/jobs/filmstrip_index.h"
#include "recorder/derivatives/strip_cache.h"

namespace ovist_recorder::testing {
namespace {

using derivatives::index_from_strips;
using derivatives::StripCache;
using ovist_protocol::MediaTime;
using ovist_protocol::SegmentSeq;
using ovist_protocol::SessionId;
using ovist_protocol::jobs::FilmstripLevel;
using ovist_protocol::jobs::SegmentStrip;

// Media times count microseconds, so 20 s is the value 20,000,000.
constexpr std::int64_t kSecond = 1'000'000;

// Segment `seq` spans [20 s × seq, 20 s × (seq + 1)) with ten tiles two seconds apart.
SegmentStrip strip(std::uint32_t seq, bool with_file = true, std::uint32_t width = 160) {
  SegmentStrip s;
  s.seq = SegmentSeq{seq};
  s.range = {MediaTime{20 * kSecond * seq}, MediaTime{20 * kSecond * (seq + 1)}};
  // Without a file the record still has its range and tiles, but there is no image for the index
  // to show.
  if (with_file) s.file = fmt::format("{:08}.jpg", seq);
  s.tile_width = width;
  s.tile_height = 90;
  // Strip 1 gets tiles at 20, 22, ... 38 s. A tile stores only its start; the index has to work
  // out the end.
  for (int i = 0; i < 10; ++i) s.tiles.push_back(MediaTime{20 * kSecond * seq + 2 * kSecond * i});
  return s;
}

// Keyed by segment number, so the argument order does not matter; of two strips with the same
// number the first is kept.
std::map<std::uint32_t, SegmentStrip> strips(std::initializer_list<SegmentStrip> list) {
  std::map<std::uint32_t, SegmentStrip> out;
  for (const auto& s : list) out.emplace(s.seq.value, s);
  return out;
}

// Each strip with a file adds ten tiles, so positions 9, 19 and 29 are the last tiles of their
// sheets. In "0 1 3" tile 19 ends at 40 s with its segment, not at 60 s where segment 3 begins. A
// fileless strip is bridged: with segment 1 skipped, tile 9 runs on to 40 s, but not across the
// missing segment 2.
TEST(StripIndexTest, TilesRunUntilTheNextTileOrTheirSegmentsEnd) {
  struct Case {
    std::string name;
    std::map<std::uint32_t, SegmentStrip> input;
    std::size_t sheets;
    std::size_t tiles;
    // (tile position, expected end in seconds)
    std::vector<std::pair<std::size_t, std::int64_t>> ends;
  };
  const std::vector<Case> cases = {
      {"0 1 2", strips({strip(0), strip(1), strip(2)}), 3, 30, {{0, 2}, {9, 20}, {19, 40}, {29, 60}}},
      {"0 1 3", strips({strip(0), strip(1), strip(3)}), 3, 30, {{9, 20}, {19, 40}, {29, 80}}},
      {"1 without a file", strips({strip(0), strip(1, false), strip(2)}), 2, 20, {{9, 40}, {19, 60}}},
      {"a gap after a skipped strip", strips({strip(0), strip(1, false), strip(3)}), 2, 20, {{9, 40}, {19, 80}}},
      {"nothing", {}, 0, 0, {}},
  };
  for (const auto& c : cases) {
    auto index = index_from_strips(c.input);
    EXPECT_EQ(index.sheets.size(), c.sheets) << c.name;
    ASSERT_EQ(index.tiles.size(), c.tiles) << c.name;
    // Written as i + 1 < size because size - 1 would wrap around for the empty case. Inside one
    // sheet the tiles must touch, without gap or overlap.
    for (std::size_t i = 0; i + 1 < index.tiles.size(); ++i)
      if (index.tiles[i].sheet == index.tiles[i + 1].sheet) {
        EXPECT_EQ(index.tiles[i].end, index.tiles[i + 1].start) << c.name << " tile " << i;
      }
    for (auto [pos, end] : c.ends) EXPECT_EQ(index.tiles[pos].end.value, end * kSecond) << c.name << " tile " << pos;
  }
}

// Strip 0 has no file, so its width of 10 must not become the tile size. The index takes 160 from
// strip 1, yet strip 2 keeps its own step of 200: its fourth tile lies at x = 600.
TEST(StripIndexTest, TileSizeComesFromTheFirstStripWithTilesAndXStepsByTheWidth) {
  auto index = index_from_strips(strips({strip(0, false, 10), strip(1, true, 160), strip(2, true, 200)}));
  EXPECT_EQ(index.tile_width, 160u);
  EXPECT_EQ(index.tile_height, 90u);
  EXPECT_EQ(index.sheets, (std::vector<std::string>{"00000001.jpg", "00000002.jpg"}));
  for (std::size_t h = 0; h < 10; ++h) {
    EXPECT_EQ(index.tiles[h].x, 160 * h);
    EXPECT_EQ(index.tiles[h].y, 0u);
    EXPECT_EQ(index.tiles[h].sheet, 0u);
    EXPECT_EQ(index.tiles[10 + h].x, 200 * h);
  }
}

// 25 s falls inside the tile from 24 to 26 s, so the window starts with that tile. Sheet 0 is no
// longer used and is dropped, which moves 00000001.jpg from number 1 to 0. A window whose start
// equals its end is empty, even at a time a tile covers.
TEST(StripIndexTest, AWindowRenumbersSheetsFromZero) {
  auto index = index_from_strips(strips({strip(0), strip(1), strip(2)}));
  auto late = index.window(MediaTime{25 * kSecond}, std::nullopt);
  EXPECT_EQ(late.sheets, (std::vector<std::string>{"00000001.jpg", "00000002.jpg"}));
  ASSERT_FALSE(late.tiles.empty());
  EXPECT_EQ(late.tiles.front().sheet, 0u);
  EXPECT_EQ(late.tiles.front().start.value, 24 * kSecond);
  auto none = index.window(MediaTime{10 * kSecond}, MediaTime{10 * kSecond});
  EXPECT_TRUE(none.tiles.empty());
  EXPECT_TRUE(none.sheets.empty());
}

// Follows one entry from missing through loading to loaded. begin_load has to come before the disk
// is read, because add_strip keeps nothing without an entry and a strip finished meanwhile would
// be lost.
TEST(StripCacheTest, AStripFinishedDuringTheFirstReadIsKept) {
  StripCache cache;
  const auto s = SessionId::generate();
  EXPECT_FALSE(cache.lookup(s, FilmstripLevel::strip));
  // The orchestrator adds nothing without an entry.
  EXPECT_EQ(cache.add_strip(s, FilmstripLevel::strip, strip(5)), std::nullopt);
  cache.begin_load(s, FilmstripLevel::strip);
  EXPECT_FALSE(cache.lookup(s, FilmstripLevel::strip)) << "a loading entry is not an answer yet";
  // Finished while the disk is read: it lands in the loading entry.
  EXPECT_EQ(cache.add_strip(s, FilmstripLevel::strip, strip(2)), MediaTime{60 * kSecond});
  // The same segment now exists twice, with ten tiles in the entry and one on disk. The result
  // must have 30 tiles; if the disk copy won, there would be 21.
  auto disk_copy = strip(2);
  disk_copy.tiles.resize(1);  // an older record on disk loses to the one stored
  auto found = cache.finish_load(s, FilmstripLevel::strip, {strip(0), strip(1), disk_copy});
  ASSERT_TRUE(found.index);
  EXPECT_EQ(found.index->tiles.size(), 30u);
  EXPECT_EQ(cache.lookup(s, FilmstripLevel::strip)->index->tiles.size(), 30u);
  // Each level has an entry of its own, so loading one answers nothing about the other.
  EXPECT_FALSE(cache.lookup(s, FilmstripLevel::storyboard));
}

TEST(StripCacheTest, EntriesAfterReadsRemovalsAndDeletion) {
  StripCache cache;
  const auto s = SessionId::generate();
  // A level folder that does not exist yet leaves an empty entry.
  cache.begin_load(s, FilmstripLevel::storyboard);
  // An empty entry has no index but is still found by lookup, which says "read, nothing there
  // yet". That is why the add_strip below is accepted, while it returns nullopt for an unknown
  // session.
  auto empty = cache.finish_load(s, FilmstripLevel::storyboard, {});
  EXPECT_FALSE(empty.index);
  ASSERT_TRUE(cache.lookup(s, FilmstripLevel::storyboard));
  EXPECT_EQ(cache.add_strip(s, FilmstripLevel::storyboard, strip(0)), MediaTime{20 * kSecond});
  EXPECT_EQ(cache.lookup(s, FilmstripLevel::storyboard)->index->sheets.size(), 1u);
  // A failed read leaves no entry behind.
  cache.begin_load(s, FilmstripLevel::strip);
  // Drops the loading entry, so the next lookup finds nothing and a new read can begin. The one
  // entry left is the storyboard's.
  cache.abandon_load(s, FilmstripLevel::strip);
  EXPECT_EQ(cache.entry_count(), 1u);
  cache.add_strip(s, FilmstripLevel::storyboard, strip(1));
  // Takes segment numbers without a level. Segment 0 goes and the index is left with segment 1's
  // sheet alone.
  cache.remove_segments(s, {0});
  EXPECT_EQ(cache.lookup(s, FilmstripLevel::storyboard)->index->sheets,
            std::vector<std::string>{"00000001.jpg"});
  cache.forget_session(s);
  EXPECT_EQ(cache.entry_count(), 0u);
}

}  // namespace
}  // namespace ovist_recorder::testing
