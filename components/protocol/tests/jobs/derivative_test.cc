// Derivative specs and their checks, strip records, indexes, windows and the storyboard text.
#include <gtest/gtest.h>

#include <string>

#include "protocol/jobs/derivative_kind.h"
#include "protocol/jobs/derivative_owner.h"
#include "protocol/jobs/filmstrip_index.h"
#include "protocol/jobs/filmstrip_spec.h"
#include "protocol/jobs/index_window.h"
#include "protocol/jobs/peaks_spec.h"
#include "protocol/jobs/segment_strip.h"
#include "protocol/jobs/thumbnail_pick.h"
#include "support/read_faults.h"

namespace ovist_protocol::jobs {
namespace {

using ovist_protocol::testing::fault_of;
using ovist_protocol::testing::value_fault_of;

// Folds the outcome of a validate call into one string, so a table row can state success and
// failure in the same field: "ok" when the expected holds no error, otherwise the exact message.
std::string check(const std::expected<void, std::string>& r) { return r ? "ok" : r.error(); }

// A spec that passes validation and sits right on the lower interval limit: 40'000 microseconds
// are 40 ms, so taking one off is enough to fail. The other values lie well inside their ranges,
// so a row that changes one field tests that field alone.
FilmstripSpec good_filmstrip() { return FilmstripSpec{MediaTime{40'000}, 90, 10, 10, 80, FilmstripLevel::strip}; }

TEST(FilmstripSpec, Checks) {
  struct Row {
    // A plain function pointer, so the lambdas in the table can't capture anything; each works
    // only on the spec it is handed.
    void (*change)(FilmstripSpec&);
    std::string want;
  };
  // Rows sit on both sides of the limits: 15 fails and 16 passes, 720 passes and 721 fails. The
  // third row breaks interval, height and quality at once and expects only the interval message,
  // which fixes that validate stops at the first fault and looks at the interval before the other
  // two.
  const Row rows[] = {
      {[](FilmstripSpec&) {}, "ok"},
      {[](FilmstripSpec& s) { s.interval.value = 39'999; }, "filmstrip interval must be at least 40 ms"},
      {[](FilmstripSpec& s) { s.interval.value = 39'999, s.tile_height = 0, s.quality = 0; },
       "filmstrip interval must be at least 40 ms"},
      {[](FilmstripSpec& s) { s.tile_height = 15; }, "filmstrip tile height must be 16\u2013720 px"},
      {[](FilmstripSpec& s) { s.tile_height = 721; }, "filmstrip tile height must be 16\u2013720 px"},
      {[](FilmstripSpec& s) { s.tile_height = 4'294'967'295u; }, "filmstrip tile height must be 16\u2013720 px"},
      {[](FilmstripSpec& s) { s.tile_height = 16; }, "ok"},
      {[](FilmstripSpec& s) { s.tile_height = 720; }, "ok"},
      {[](FilmstripSpec& s) { s.columns = 0; }, "filmstrip sheets must have 1\u201364 columns and rows"},
      {[](FilmstripSpec& s) { s.rows = 65; }, "filmstrip sheets must have 1\u201364 columns and rows"},
      {[](FilmstripSpec& s) { s.columns = 64, s.rows = 1; }, "ok"},
      {[](FilmstripSpec& s) { s.quality = 0; }, "filmstrip quality must be 1\u2013100"},
      {[](FilmstripSpec& s) { s.quality = 101; }, "filmstrip quality must be 1\u2013100"},
      {[](FilmstripSpec& s) { s.quality = 1; }, "ok"},
      {[](FilmstripSpec& s) { s.quality = 100; }, "ok"},
  };
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    // Built anew for each row, so one row's change can't carry over into the next.
    FilmstripSpec s = good_filmstrip();
    rows[i].change(s);
    EXPECT_EQ(check(s.validate()), rows[i].want) << "row " << i;
  }
}

// Reading and validating are separate steps. Reading enforces member names, JSON types and integer
// widths, so quality 300 fails because it doesn't fit a u8, while quality 0 and a tile height of 1
// read without fault although validate refuses both.
TEST(FilmstripSpec, ReadingRules) {
  auto spec = json::from_value<FilmstripSpec>(
      *json::from_json<json::Value>(R"({"interval":2000000,"tileHeight":90,"columns":1,"rows":2,"quality":3})"));
  ASSERT_TRUE(spec);
  // The text has no level, so strip is the default. The written form below names it all the same,
  // so output can hold a member the input lacked.
  EXPECT_EQ(spec->level, FilmstripLevel::strip);
  EXPECT_EQ(json::to_json(*spec), R"({"interval":2000000,"tileHeight":90,"columns":1,"rows":2,"quality":3,"level":"strip"})");
  // The members without braces and without quality, so each case can add its own ending. Adding
  // rows again makes a duplicate, which is refused even though both values are equal.
  const std::string base = R"("interval":1,"tileHeight":1,"columns":1,"rows":1)";
  // A want of "<read>" means the text was read with no fault. The level may be a bare name or an
  // object with that name as its single key, but an explicit null is refused, unlike a level that
  // is left out.
  const struct {
    std::string text, want;
  } cases[] = {
      {"{" + base + R"(,"quality":300})", "invalid value: integer `300`, expected u8"},
      {"{" + base + R"(,"quality":0})", "<read>"},
      {"{" + base + R"(,"quality":1,"level":null})", "invalid type: null, expected string or map"},
      {"{" + base + R"(,"quality":1,"level":{"storyboard":{}}})", "<read>"},
      {"{" + base + R"(,"quality":1,"level":"Strip"})", "unknown variant `Strip`, expected `strip` or `storyboard`"},
      {"{" + base + R"(,"quality":1,"rows":1})", "duplicate field `rows`"},
      {"{" + base + "}", "missing field `quality`"},
      {R"({"interval":2000000.0,"tileHeight":1,"columns":1,"rows":1,"quality":1})",
       "invalid type: floating point `2000000.0`, expected i64"},
      {R"({"interval":1,"tileHeight":-1,"columns":1,"rows":1,"quality":1})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"interval":1,"tileHeight":4294967295,"columns":1,"rows":1,"quality":1})", "<read>"},
      {R"("strip")", R"(invalid type: string "strip", expected struct FilmstripSpec)"},
      {"5", "invalid type: integer `5`, expected struct FilmstripSpec"},
  };
  for (const auto& c : cases) EXPECT_EQ(value_fault_of<FilmstripSpec>(c.text), c.want) << c.text;
}

TEST(PeaksSpec, ChecksAndDefault) {
  // Levels may come in any order, as {8000, 1} passes, but must not repeat. The row {1000, 5,
  // 1000} keeps its equal values apart, so a check that compares only neighbours would miss it.
  const struct {
    std::vector<std::uint32_t> levels;
    std::string want;
  } rows[] = {
      {{}, "peaks need at least one level"},
      {{0}, "peak levels must be 1\u20138000 pixels per second"},
      {{100, 8001}, "peak levels must be 1\u20138000 pixels per second"},
      {{100, 100}, "peak levels must be distinct"},
      {{1000, 5, 1000}, "peak levels must be distinct"},
      {{8000, 1}, "ok"},
  };
  for (const auto& r : rows) EXPECT_EQ(check(PeaksSpec{r.levels, PeakBits::sixteen}.validate()), r.want);
  EXPECT_EQ(json::to_json(PeaksSpec::default_spec()), R"({"levels":[100,1000],"bits":"eight"})");
  // Guards against a change of the limits or of the default that would leave the default failing
  // its own check.
  EXPECT_EQ(check(PeaksSpec::default_spec().validate()), "ok");
}

TEST(PeaksSpec, ReadingRules) {
  // An empty level list reads here although validate refuses it. For bits, the object form takes
  // null or an empty object as the key's value, but an object without a key is refused.
  const struct {
    std::string text, want;
  } cases[] = {
      {R"({"levels":[],"bits":"eight"})", "<read>"},
      {R"({"levels":[1]})", "missing field `bits`"},
      {R"({"levels":[1],"bits":"Eight"})", "unknown variant `Eight`, expected `eight` or `sixteen`"},
      {R"({"levels":[1],"bits":{"sixteen":null}})", "<read>"},
      {R"({"levels":[1],"bits":{"sixteen":{}}})", "<read>"},
      {R"({"levels":[1],"bits":{}})", "invalid value: map, expected map with a single key"},
      {R"({"levels":[1],"bits":8})", "invalid type: integer `8`, expected string or map"},
      {R"({"levels":null,"bits":"eight"})", "invalid type: null, expected a sequence"},
  };
  for (const auto& c : cases) EXPECT_EQ(value_fault_of<PeaksSpec>(c.text), c.want) << c.text;
}

// Both members may be left out, yet they treat null differently: focus is optional and takes null
// as none, whereas avoid is a list that defaults to empty and refuses null.
TEST(ThumbnailPick, DefaultsAndFaults) {
  auto empty = json::from_value<ThumbnailPick>(*json::from_json<json::Value>("{}"));
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, ThumbnailPick{});
  EXPECT_EQ(json::to_json(*empty), R"({"focus":null,"avoid":[]})");
  EXPECT_EQ(value_fault_of<ThumbnailPick>(R"({"focus":null})"), "<read>");
  EXPECT_EQ(value_fault_of<ThumbnailPick>(R"({"avoid":null})"), "invalid type: null, expected a sequence");
  EXPECT_EQ(value_fault_of<ThumbnailPick>(R"({"focus":1.5})"), "invalid type: floating point `1.5`, expected i64");
}

TEST(DerivativeNames, KindAndOwner) {
  EXPECT_EQ(value_fault_of<DerivativeKind>(R"("thumbnail")"),
            "unknown variant `thumbnail`, expected one of `filmstrip`, `peaks`, `storyboard`, `poster`");
  EXPECT_EQ(*json::from_json<DerivativeKind>(R"("poster")"), DerivativeKind::poster);
  const std::string uuid = "0190a5c2-7d1e-7c3a-9b1f-2a4c6e8f0a1b";
  // The tag stands after the id here, so the reader has to find the type wherever it is. The
  // written form puts the type first.
  auto owner = json::from_json<DerivativeOwner>(R"({"clipId":")" + uuid + R"(","type":"clip"})");
  ASSERT_TRUE(owner);
  EXPECT_EQ(json::to_json(*owner), R"({"type":"clip","clipId":")" + uuid + R"("})");
  EXPECT_EQ(fault_of<DerivativeOwner>(R"({"type":"game"})"), "unknown variant `game`, expected `session` or `clip`");
  EXPECT_EQ(fault_of<DerivativeOwner>(R"({"type":"session"})"), "missing field `sessionId`");
}

TEST(SegmentStrip, FileForms) {
  // Ends in a comma, while the tail starts with the next member, so a file member can be slotted
  // between the two or left out.
  const std::string base = R"({"seq":3,"range":{"start":0,"end":2000000},)";
  const std::string tail = R"("tileWidth":160,"tileHeight":90,"tiles":[0,1000000]})";
  const std::string written = base + R"("file":null,)" + tail;
  // A missing file and a null file both read as none, and both are written as an explicit null.
  // White space after the closing brace is accepted; other text there is refused.
  for (const std::string& text : {base + tail, written, written + "\n"}) {
    auto strip = json::from_json<SegmentStrip>(text);
    ASSERT_TRUE(strip) << text;
    EXPECT_FALSE(strip->file);
    EXPECT_EQ(json::to_json(*strip), written);
  }
  const std::string named = base + R"("file":"0003.jpg",)" + tail;
  EXPECT_EQ(json::to_json(*json::from_json<SegmentStrip>(named)), named);
  EXPECT_EQ(fault_of<SegmentStrip>(written + "x"), "trailing characters");
  // An empty array fails on its length and not on its type, so the reader takes the struct in
  // array form too. The 6 counts all members, file included.
  EXPECT_EQ(fault_of<SegmentStrip>("[]"), "invalid length 0, expected struct SegmentStrip with 6 elements");
  EXPECT_EQ(fault_of<SegmentStrip>("true"), "invalid type: boolean `true`, expected struct SegmentStrip");
}

// Takes whole seconds and stores microseconds: tile(2, 4, 1) runs from 2'000'000 to 4'000'000 on
// sheet 1.
FilmstripTile tile(std::int64_t start_s, std::int64_t end_s, std::uint32_t sheet, std::uint32_t x = 0,
                   std::uint32_t y = 0) {
  return FilmstripTile{MediaTime{start_s * 1'000'000}, MediaTime{end_s * 1'000'000}, sheet, x, y};
}

TEST(FilmstripIndex, ReadsAndWrites) {
  // The second tile points at sheet 5 of a list of two. Reading and writing keep it as it is;
  // storyboard_vtt and window are where such tiles drop out.
  FilmstripIndex index{160, 90, {"s0.jpg", "s1.jpg"}, {tile(0, 2, 0), tile(2, 4, 5, 160, 90)}};
  const std::string text =
      R"({"tileWidth":160,"tileHeight":90,"sheets":["s0.jpg","s1.jpg"],"tiles":[{"start":0,"end":2000000,"sheet":0,"x":0,"y":0},)"
      R"({"start":2000000,"end":4000000,"sheet":5,"x":160,"y":90}]})";
  EXPECT_EQ(json::to_json(index), text);
  EXPECT_EQ(*json::from_json<FilmstripIndex>(text + "\r\n"), index);
  EXPECT_EQ(fault_of<FilmstripIndex>(text + ","), "trailing characters");
  EXPECT_EQ(fault_of<FilmstripIndex>(R"({"tileWidth":1,"tileHeight":1,"sheets":[],"tiles":[{"start":0}]})"),
            "missing field `end`");
}

TEST(StoryboardVtt, Text) {
  // The third tile names sheet 5 of two and gets no cue. A start of -5 microseconds is written as
  // zero. The end 3'723'004'999 becomes 01:02:03.004, as what is left below a millisecond is cut
  // and not rounded up. At 100 hours the hour field grows to three digits.
  const FilmstripIndex index{
      160,
      90,
      {"sheet-0.jpg", "sheet-1.jpg"},
      {tile(0, 2, 0), tile(2, 4, 1, 320, 90), tile(4, 6, 5),
       FilmstripTile{MediaTime{-5}, MediaTime{3'723'004'999}, 0, 160, 0},
       FilmstripTile{MediaTime{360'000'000'000}, MediaTime{360'000'001'000}, 1, 0, 0}}};
  EXPECT_EQ(storyboard_vtt(index),
            "WEBVTT\n"
            "\n00:00:00.000 --> 00:00:02.000\nsheet-0.jpg#xywh=0,0,160,90\n"
            "\n00:00:02.000 --> 00:00:04.000\nsheet-1.jpg#xywh=320,90,160,90\n"
            "\n00:00:00.000 --> 01:02:03.004\nsheet-0.jpg#xywh=160,0,160,90\n"
            "\n100:00:00.000 --> 100:00:00.001\nsheet-1.jpg#xywh=0,0,160,90\n");
  // With no sheets the only tile has nothing to point at, so just the header remains.
  EXPECT_EQ(storyboard_vtt(FilmstripIndex{160, 90, {}, {tile(0, 1, 0)}}), "WEBVTT\n");
}

TEST(FilmstripIndex, Window) {
  using Bound = std::optional<MediaTime>;
  const Bound s10{MediaTime{10'000'000}}, s20{MediaTime{20'000'000}};
  // Sheets "a" and "c" are used by no tile, and the last tile names sheet 9, which the list lacks.
  const FilmstripIndex index{160, 90, {"a", "b", "c", "d"}, {tile(0, 10, 3), tile(10, 12, 1), tile(20, 22, 3), tile(22, 24, 9)}};
  // The window is half open: from 10 s to 20 s, the tile ending at 10 and the one starting at 20
  // are out, and the one starting at 10 is in. Kept sheets are renumbered by first use: unbounded,
  // sheet 3 becomes 0 and sheet 1 stays 1, giving {"d", "b"}, and the later tile on sheet 3 shares
  // number 0. Bounds in reverse order give an empty index that still holds the tile size.
  const struct {
    Bound from, to;
    FilmstripIndex want;
  } rows[] = {
      {s10, s20, {160, 90, {"b"}, {tile(10, 12, 0)}}},
      {{}, {}, {160, 90, {"d", "b"}, {tile(0, 10, 0), tile(10, 12, 1), tile(20, 22, 0)}}},
      {s20, {}, {160, 90, {"d"}, {tile(20, 22, 0)}}},
      {{}, s10, {160, 90, {"d"}, {tile(0, 10, 0)}}},
      {s20, s10, {160, 90, {}, {}}},
  };
  for (std::size_t i = 0; i < std::size(rows); ++i)
    EXPECT_EQ(index.window(rows[i].from, rows[i].to), rows[i].want) << "row " << i;
}

TEST(IndexWindow, Reading) {
  auto w = json::from_json<IndexWindow>(R"({"to":5,"other":"x"})");
  ASSERT_TRUE(w);
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(*w, (IndexWindow{std::nullopt, MediaTime{5}}));
  EXPECT_EQ(fault_of<IndexWindow>(R"({"from":1,"from":2})"), "duplicate field `from`");
}

}  // namespace
}  // namespace ovist_protocol::jobs
