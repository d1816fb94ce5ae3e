// The MP4 reader: every fault of its error table on small byte fixtures, edit lists, sample
// tables, and a real B-frame file judged by ffprobe.
#include "engine/mp4/read.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>

#include "../src/mp4/media_times.h"
#include "fixtures.h"
#include "mp4_bytes.h"
#include "support/growth.h"
#include "support/heap_peak.h"
#include "temp_dir.h"

namespace ovist_engine::mp4 {
namespace {

using testing::box;
using testing::full;
using testing::table;
using testing::u16;
using testing::u32;
using testing::u64;

// One video track of ten 10-byte samples in one chunk at offset 100; each box replaceable.
struct File {
  std::optional<std::string> mvhd, tkhd, mdhd, hdlr, stsd, stts, stsz, stsc, stco, extra_stbl, edts;
  std::string trailer;
  bool with_ftyp = true, with_moov = true;

  std::string bytes() const {
    const std::string m = mvhd.value_or(full("mvhd", u32(0) + u32(0) + u32(1000) + u32(0)));
    const std::string th = tkhd.value_or(full("tkhd", u32(0) + u32(0) + u32(1) + std::string(60, '\0') + u32(320 << 16) + u32(240 << 16)));
    const std::string md = mdhd.value_or(full("mdhd", u32(0) + u32(0) + u32(90000) + u32(0) + u16(0x55c4) + u16(0)));
    const std::string hd = hdlr.value_or(full("hdlr", u32(0) + "vide" + std::string(12, '\0') + "V\0"));
    const std::string sd = stsd.value_or(full("stsd", u32(1) + box("avc1", std::string(20, 'a'))));
    const std::string tt = stts.value_or(table("stts", {{10, 3000}}));
    const std::string sz = stsz.value_or(full("stsz", u32(10) + u32(10)));
    const std::string sc = stsc.value_or(table("stsc", {{1, 10, 1}}));
    const std::string co = stco.value_or(table("stco", {{100}}));
    const std::string stbl = box("stbl", sd + tt + sz + sc + co + extra_stbl.value_or(""));
    const std::string trak = box("trak", th + edts.value_or("") + box("mdia", md + hd + box("minf", stbl)));
    std::string out;
    if (with_ftyp) out += box("ftyp", "isom" + u32(0) + "isom");
    if (with_moov) out += box("moov", m + trak);
    return out + trailer;
  }
};

Mp4Result<Movie> read_bytes(const std::string& bytes) {
  testing::TempDir dir;
  const auto path = dir / "f.mp4";
  std::ofstream(path, std::ios::binary) << bytes;
  return read_file(FileSource(path));
}

TEST(Mp4Read, ErrorTable) {
  auto with = [](auto change) {
    File f;
    change(f);
    return f.bytes();
  };
  struct Case {
    std::string name;
    std::string bytes;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"no ftyp", with([](File& f) { f.with_ftyp = false; }), "required ftyp box is missing"},
      {"no moov", with([](File& f) { f.with_moov = false; }), "required moov box is missing"},
      {"moof after moov", with([](File& f) { f.trailer = box("moof", ""); }),
       "unsupported MP4 feature: fragmented MP4 (moof)"},
      {"box of size 4", with([](File& f) { f.trailer = u32(4) + "fr\x01" "e"; }), "fr?e box is truncated"},
      {"box past the end", with([](File& f) { f.trailer = u32(100) + "free"; }), "free box is truncated"},
      {"space in the type", with([](File& f) { f.trailer = u32(100) + "ab c"; }), "ab?c box is truncated"},
      {"64-bit size cut short", with([](File& f) { f.trailer = u32(1) + "mdat" + u32(0); }),
       "top-level box is truncated"},
      {"no mvhd", with([](File& f) { f.mvhd = box("free", ""); }), "required mvhd box is missing"},
      {"movie timescale 0", with([](File& f) { f.mvhd = full("mvhd", u32(0) + u32(0) + u32(0) + u32(0)); }),
       "malformed MP4: movie timescale is zero"},
      {"short mvhd", with([](File& f) { f.mvhd = full("mvhd", u32(0)); }), "mvhd box is truncated"},
      {"no tkhd", with([](File& f) { f.tkhd = box("free", ""); }), "required tkhd box is missing"},
      {"short tkhd", with([](File& f) { f.tkhd = full("tkhd", u32(0) + u32(0) + u32(7)); }), "tkhd box is truncated"},
      {"track timescale 0",
       with([](File& f) { f.mdhd = full("mdhd", u32(0) + u32(0) + u32(0) + u32(0) + u16(0) + u16(0)); }),
       "malformed MP4: track 1 timescale is zero"},
      {"no hdlr", with([](File& f) { f.hdlr = box("free", ""); }), "required hdlr box is missing"},
      {"stsd count", with([](File& f) { f.stsd = full("stsd", u32(2) + box("avc1", "")); }),
       "malformed MP4: stsd declares 2 entries, has 1"},
      {"stsd past its entries' ceiling", with([](File& f) { f.stsd = full("stsd", u32(65537) + box("avc1", "")); }),
       "malformed MP4: stsd declares 65537 entries, more than 65536"},
      {"no stsz", with([](File& f) { f.stsz = box("free", ""); }), "required stsz box is missing"},
      {"no stts", with([](File& f) { f.stts = box("free", ""); }), "required stts box is missing"},
      {"stts short", with([](File& f) { f.stts = table("stts", {{9, 3000}}); }),
       "malformed MP4: stts covers 9 of 10 samples"},
      {"stts count past the box", with([](File& f) { f.stts = full("stts", u32(5) + u32(10) + u32(1)); }),
       "stts box is truncated"},
      {"stss past the end", with([](File& f) { f.extra_stbl = table("stss", {{1}, {11}}); }),
       "malformed MP4: stss refers to sample 11 of 10"},
      {"no stco", with([](File& f) { f.stco = box("free", ""); }), "required stco box is missing"},
      {"no stsc", with([](File& f) { f.stsc = box("free", ""); }), "required stsc box is missing"},
      {"stsc index 0", with([](File& f) { f.stsc = table("stsc", {{1, 10, 0}}); }), "malformed MP4: invalid stsc entry"},
      {"stsc first chunk 0", with([](File& f) { f.stsc = table("stsc", {{0, 10, 1}}); }),
       "malformed MP4: invalid stsc entry"},
      {"stsc missing chunk", with([](File& f) { f.stsc = table("stsc", {{1, 5, 1}, {3, 5, 1}}); }),
       "malformed MP4: stsc refers to missing chunk 2"},
      {"too many in chunks", with([](File& f) {
         f.stco = table("stco", {{100}, {200}});
         f.stsc = table("stsc", {{1, 6, 1}});
       }),
       "malformed MP4: chunks hold more samples than stsz"},
      {"too few in chunks", with([](File& f) { f.stsc = table("stsc", {{1, 8, 1}}); }),
       "malformed MP4: chunks hold 8 of 10 samples"},
      {"missing sample entry", with([](File& f) { f.stsc = table("stsc", {{1, 10, 2}}); }),
       "malformed MP4: sample refers to missing sample entry 2"},
      // A fault of the tables themselves outranks a sample naming an entry that stsd lacks.
      {"missing entry and too few in chunks", with([](File& f) { f.stsc = table("stsc", {{1, 8, 2}}); }),
       "malformed MP4: chunks hold 8 of 10 samples"},
      {"missing entry and a missing chunk", with([](File& f) { f.stsc = table("stsc", {{1, 5, 2}, {3, 5, 1}}); }),
       "malformed MP4: stsc refers to missing chunk 2"},
      {"missing entry and an invalid later entry", with([](File& f) {
         f.stco = table("stco", {{100}, {200}});
         f.stsc = table("stsc", {{1, 5, 2}, {2, 5, 0}});
       }),
       "malformed MP4: invalid stsc entry"},
      {"sample count beyond the file", with([](File& f) { f.stsz = full("stsz", u32(10) + u32(4'000'000'000u)); }),
       "malformed MP4: stsz declares 4000000000 samples, more than the file holds"},
      {"short elst", with([](File& f) { f.edts = box("edts", full("elst", u32(2) + u32(1000) + u32(0))); }),
       "elst box is truncated"},
      // Times that no 64-bit number holds: found by the MP4 reader's fuzz target.
      {"empty edits past 64 bits", with([](File& f) {
         const std::string empty = u64(0x7fff'ffff'ffff'ffffu) + u64(static_cast<std::uint64_t>(-1)) + u32(0x10000);
         f.edts = box("edts", full("elst", u32(2) + empty + empty, 1));
       }),
       "malformed MP4: edit list out of range"},
      {"edit shift past 64 bits", with([](File& f) {
         f.edts = box("edts", full("elst", u32(2) + u64(0x7fff'ffff'ffff'ffffu) + u64(static_cast<std::uint64_t>(-1)) +
                                              u32(0x10000) + u64(5) + u64(0x8000'0000'0000'0000u) + u32(0x10000),
                                   1));
         f.mvhd = full("mvhd", u32(0) + u32(0) + u32(90000) + u32(0));
       }),
       "malformed MP4: edit list out of range"},
      {"times past 64 bits of microseconds", with([](File& f) {
         f.mdhd = full("mdhd", u32(0) + u32(0) + u32(1) + u32(0) + u16(0) + u16(0));
         f.edts = box("edts", full("elst", u32(1) + u64(1) + u64(static_cast<std::uint64_t>(-(std::int64_t{1} << 62))) +
                                              u32(0x10000),
                                   1));
       }),
       "malformed MP4: track 1 times out of range"},
      // Times and offsets at the limits: each ends in a refusal, never in a number that wrapped.
      {"a last sample ending just past the largest media time", with([](File& f) {
         f.mdhd = full("mdhd", u32(0) + u32(0) + u32(1'000'000) + u32(0) + u16(0) + u16(0));
         // Ten samples of 3000 µs: the last starts 2999 µs before the limit and ends 1 µs after it.
         f.edts = box("edts", full("elst", u32(1) + u64(1) + u64(static_cast<std::uint64_t>(-(kMaxMediaTime - 29'999))) +
                                              u32(0x10000),
                                   1));
       }),
       "malformed MP4: track 1 times out of range"},
      {"decode times adding up past the largest media time", with([](File& f) {
         f.mdhd = full("mdhd", u32(0) + u32(0) + u32(1) + u32(0) + u16(0) + u16(0));
         f.stts = table("stts", {{10, 0xffff'ffffu}});
       }),
       "malformed MP4: track 1 times out of range"},
      {"sample bytes ending past 64 bits", with([](File& f) {
         f.stco = full("co64", u32(1) + u64(std::numeric_limits<std::uint64_t>::max() - 25));
       }),
       "malformed MP4: sample 3 ends past 64 bits of offset"},
  };
  for (const auto& c : cases) {
    auto movie = read_bytes(c.bytes);
    ASSERT_FALSE(movie) << c.name;
    EXPECT_EQ(movie.error().display(), c.error) << c.name;
  }
  testing::TempDir dir;
  auto missing = read_file(FileSource(dir / "absent.mp4"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "i/o on " + (dir / "absent.mp4").string());
  EXPECT_EQ(missing.error().causes().at(0), "No such file or directory (os error 2)");
}

TEST(Mp4Read, TablesAndLayouts) {
  // Constant sizes in one chunk; no stss: all keyframes; trailing bytes and a 64-bit mdat ignored.
  File f;
  f.trailer = u32(1) + "mdat" + u64(16 + 3) + "abc" + "xyz";
  auto movie = read_bytes(f.bytes());
  ASSERT_TRUE(movie) << movie.error().display();
  ASSERT_EQ(movie->tracks.size(), 1u);
  const auto& t = movie->tracks[0];
  EXPECT_EQ(movie->timescale, 1000u);
  EXPECT_EQ(t.header.timescale, 90000u);
  EXPECT_EQ(t.header.width, 320u << 16);
  EXPECT_EQ(t.header.kind, HandlerKind::Video);
  ASSERT_EQ(t.samples.size(), 10u);
  EXPECT_EQ(t.samples[1], (Sample{110, 3000, 10, 3000, 0, 0, true}));
  EXPECT_EQ(t.samples[2].offset, 120u);
  EXPECT_EQ(t.entries.at(0), box("avc1", std::string(20, 'a')));

  // moov before mdat, a size-0 box to the end, version-1 mdhd, negative ctts, stss.
  File g;
  g.mdhd = full("mdhd", u64(0) + u64(0) + u32(48000) + u64(0) + u16(0) + u16(0), 1);
  g.extra_stbl = full("ctts", u32(2) + u32(1) + u32(static_cast<std::uint32_t>(-512)) + u32(3) + u32(512), 1) +
                 table("stss", {{1}, {5}});
  g.trailer = u32(0) + "mdat" + "rest of file";
  auto other = read_bytes(g.bytes());
  ASSERT_TRUE(other) << other.error().display();
  const auto& s = other->tracks[0].samples;
  EXPECT_EQ(other->tracks[0].header.timescale, 48000u);
  EXPECT_EQ(s[0].composition_offset, -512);
  EXPECT_EQ(s[3].composition_offset, 512);
  EXPECT_EQ(s[4].composition_offset, 0) << "positions no ctts entry covers keep 0";
  EXPECT_TRUE(s[0].sync);
  EXPECT_FALSE(s[1].sync);
  EXPECT_TRUE(s[4].sync);

  // An empty track reads with no samples.
  File e;
  e.stts = table("stts", {});
  e.stsz = full("stsz", u32(0) + u32(0));
  e.stsc = table("stsc", {});
  e.stco = table("stco", {});
  auto empty = read_bytes(e.bytes());
  ASSERT_TRUE(empty) << empty.error().display();
  EXPECT_TRUE(empty->tracks[0].samples.empty());
}

TEST(Mp4Read, EditListsAndRescale) {
  File f;
  f.edts = box("edts", full("elst", u32(2) + u32(1000) + u32(static_cast<std::uint32_t>(-1)) + u32(0x10000) + u32(500) +
                                         u32(0) + u32(0x10000)));
  EXPECT_EQ(read_bytes(f.bytes()).value().tracks[0].edit_shift, 90000);
  f.edts = box("edts", full("elst", u32(1) + u32(1000) + u32(1024) + u32(0x10000)));
  EXPECT_EQ(read_bytes(f.bytes()).value().tracks[0].edit_shift, -1024);
  f.edts = box("edts", full("elst", u32(1) + u64(1000) + u64(static_cast<std::uint64_t>(-1)) + u32(0x10000), 1));
  EXPECT_EQ(read_bytes(f.bytes()).value().tracks[0].edit_shift, 90000) << "all empty edits";

  EXPECT_EQ(rescale(3, 2, 1), 2);    // 1.5 rounds away from zero
  EXPECT_EQ(rescale(-3, 2, 1), -2);
  EXPECT_EQ(rescale(1, 3, 1), 0);
  EXPECT_EQ(rescale(9'000'000'000'000LL, 90000, 1'000'000), 100'000'000'000'000LL);
}

TEST(Mp4Read, BFrameFileMatchesFfprobe) {
  const auto& fx = testing::fixtures();
  auto movie = read_file(FileSource(fx.bframes));
  ASSERT_TRUE(movie) << movie.error().display();
  const auto packets = testing::probe_packets(fx.bframes, "v:0");
  ASSERT_EQ(movie->tracks.size(), 1u);
  const auto& t = movie->tracks[0];
  ASSERT_EQ(t.samples.size(), packets.size());
  bool reordered = false;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    const auto& s = t.samples[i];
    EXPECT_EQ(s.size, packets[i].size) << i;
    EXPECT_EQ(s.sync, packets[i].key) << i;
    // ffprobe places times on the presentation timeline, edit list included.
    EXPECT_EQ(static_cast<long long>(s.dts) + s.composition_offset + t.edit_shift, packets[i].pts) << i;
    EXPECT_EQ(static_cast<long long>(s.dts - t.samples[0].dts), packets[i].dts - packets[0].dts) << i;
    reordered |= s.composition_offset != t.samples[0].composition_offset;
  }
  EXPECT_TRUE(reordered) << "the fixture has B-frames";
}

// A sample table's cost follows the samples it declares and the file that holds them: 16 times the
// samples within 64 times the time and 32 times the memory, whether their sizes are listed one by
// one or given once for all.
TEST(Mp4Read, SampleTablesCostInStepWithTheirSamples) {
  auto listed = [](std::uint32_t n) {
    File f;
    std::string sizes = u32(0) + u32(n);
    for (std::uint32_t i = 0; i < n; ++i) sizes += u32(1);
    f.stsz = full("stsz", sizes);
    f.stts = table("stts", {{n, 3000}});
    f.stsc = table("stsc", {{1, n, 1}});
    f.extra_stbl = full("ctts", u32(1) + u32(n) + u32(1)) + table("stss", {{1}, {n}});
    f.trailer = box("mdat", std::string(n, 'x'));
    return f.bytes();
  };
  auto constant = [](std::uint32_t n) {
    File f;
    f.stsz = full("stsz", u32(1) + u32(n));
    f.stts = table("stts", {{n / 2, 3000}, {n - n / 2, 1500}});
    f.stsc = table("stsc", {{1, n, 1}});
    f.trailer = box("mdat", std::string(n, 'x'));
    return f.bytes();
  };
  constexpr std::uint32_t kSmall = 20'000;
  for (const auto& [name, file] : {std::pair{"listed sizes", std::function<std::string(std::uint32_t)>(listed)},
                                   std::pair{"one size", std::function<std::string(std::uint32_t)>(constant)}}) {
    testing::TempDir dir;
    std::ofstream(dir / "small.mp4", std::ios::binary) << file(kSmall);
    std::ofstream(dir / "large.mp4", std::ios::binary) << file(16 * kSmall);
    auto read = [&](const char* f) {
      auto movie = read_file(FileSource(dir / f));
      EXPECT_TRUE(movie) << name << ": " << movie.error().display();
      return movie;
    };
    ASSERT_EQ(read("large.mp4")->tracks.at(0).samples.size(), 16 * kSmall) << name;
    const auto one = ovist_runtime::testing::cost_of([&] { return read("small.mp4"); });
    const auto sixteen = ovist_runtime::testing::cost_of([&] { return read("large.mp4"); });
    EXPECT_LT(sixteen.seconds, 64 * one.seconds) << name << ": " << one.seconds << " s, then " << sixteen.seconds;
    EXPECT_LT(sixteen.heap_bytes, 32 * one.heap_bytes) << name;
  }
}


// Tracks over one shared `mdat`: each alone fits the file, so only their samples together can be
// held against it. Claiming every byte, 64 or 256 of them are refused before any table is built;
// sharing the bytes out, they read. Either way 16 times the file costs at most 64 times the time
// and 32 times the memory.
TEST(Mp4Read, TracksOverOneMdatAreCountedTogether) {
  testing::TempDir dir;
  for (const std::uint32_t tracks : {64u, 256u}) {
    const std::string file = testing::tracks_over_one_mdat(tracks, 1 << 20);
    std::ofstream(dir / "all.mp4", std::ios::binary | std::ios::trunc) << file;
    const auto cost = ovist_runtime::testing::cost_of([&] { return read_file(FileSource(dir / "all.mp4")); }, 1);
    auto movie = read_file(FileSource(dir / "all.mp4"));
    ASSERT_FALSE(movie) << tracks;
    const std::uint64_t data = file.size() - (file.rfind("mdat") - 4) - 8;
    EXPECT_EQ(movie.error().display(),
              "malformed MP4: the tracks declare " + std::to_string(2 * data) + " samples, more than the file holds")
        << "the first two tracks already hold more";
    EXPECT_LT(cost.heap_bytes, 32 * file.size()) << tracks;
  }
  for (const bool share : {false, true}) {
    std::ofstream(dir / "small.mp4", std::ios::binary | std::ios::trunc) << testing::tracks_over_one_mdat(4, 64 << 10, share);
    std::ofstream(dir / "large.mp4", std::ios::binary | std::ios::trunc) << testing::tracks_over_one_mdat(64, 1 << 20, share);
    ASSERT_EQ(read_file(FileSource(dir / "large.mp4")).has_value(), share);
    const auto one = ovist_runtime::testing::cost_of([&] { return read_file(FileSource(dir / "small.mp4")); });
    const auto sixteen = ovist_runtime::testing::cost_of([&] { return read_file(FileSource(dir / "large.mp4")); });
    EXPECT_LT(sixteen.seconds, 64 * one.seconds) << share << ": " << one.seconds << " s, then " << sixteen.seconds;
    EXPECT_LE(sixteen.heap_bytes, 32 * std::max<std::size_t>(one.heap_bytes, 4096)) << share;
  }
}

// The samples of all tracks together have a fixed ceiling too, whatever the file's size.
TEST(Mp4Read, SamplesPastTheCeilingAreRefused) {
  // One track of 1-byte samples in a sparse file a little larger than the ceiling.
  testing::TempDir dir;
  File f;
  const auto n = static_cast<std::uint32_t>(kMaxSamples + 1);
  f.stsz = full("stsz", u32(1) + u32(n));
  f.stts = table("stts", {{n, 1}});
  f.stsc = table("stsc", {{1, n, 1}});
  std::ofstream(dir / "f.mp4", std::ios::binary) << f.bytes();
  std::filesystem::resize_file(dir / "f.mp4", kMaxSamples + 4096);
  auto movie = read_file(FileSource(dir / "f.mp4"));
  ASSERT_FALSE(movie);
  EXPECT_EQ(movie.error().display(), "malformed MP4: the tracks declare 16777217 samples, more than 16777216");
}

// Files in the shapes that cost most at the ceiling of samples: the most samples of one size
// given once, sizes listed one by one, a run of each table a sample (durations, composition
// offsets, sync samples, chunks), the ceiling shared out between many tracks, and the ceiling at
// the limits of times and offsets, refused only at its last sample. Each read holds at most 32
// times the file and 64 MiB beside, at its peak too, within a ceiling of time; the ceiling of one
// size held 854 MB for a 16 MB file.
TEST(Mp4Read, WorstSampleTablesAtTheCeilingHoldLittleMoreThanTheirSamples) {
  const auto sized = [](std::uint32_t n, std::string stsz, std::string extra = "") {
    File f;
    f.stsz = std::move(stsz);
    f.stts = table("stts", {{n, 1}});
    f.stsc = table("stsc", {{1, n, 1}});
    f.extra_stbl = std::move(extra);
    return f.bytes();
  };
  constexpr auto kMost = static_cast<std::uint32_t>(kMaxSamples);
  constexpr std::uint32_t kListed = 4u << 20;  // 16 MiB of sizes
  std::string listed = u32(0) + u32(kListed);
  listed.reserve(listed.size() + std::size_t{4} * kListed);
  for (std::uint32_t i = 0; i < kListed; ++i) listed += u32(1);
  // A run a sample in each table: a 1 MiB-sample track of 24 MiB of tables.
  constexpr std::uint32_t kRuns = 1u << 20;
  std::string stts = u32(0) + u32(kRuns), ctts = stts, stss = stts, stco = stts;
  for (std::uint32_t i = 0; i < kRuns; ++i) {
    stts += u32(1) + u32(1 + i % 7);
    ctts += u32(1) + u32(i % 3);
    stss += u32(i + 1);
    stco += u32(64 + i);
  }
  // The ceiling of the longest samples, whose decode times add up past the largest media time,
  // and the ceiling in one chunk whose last sample's bytes end past 64 bits of offset.
  File longest;
  longest.mdhd = full("mdhd", u32(0) + u32(0) + u32(1'000'000) + u32(0) + u16(0) + u16(0));
  longest.stsz = full("stsz", u32(1) + u32(kMost));
  longest.stts = table("stts", {{kMost, 0xffff'ffffu}});
  longest.stsc = table("stsc", {{1, kMost, 1}});
  File farthest;
  farthest.stsz = full("stsz", u32(1) + u32(kMost));
  farthest.stts = table("stts", {{kMost, 1}});
  farthest.stsc = table("stsc", {{1, kMost, 1}});
  farthest.stco = full("co64", u32(1) + u64(std::numeric_limits<std::uint64_t>::max() - kMost + 1));
  File runs;
  runs.stsz = full("stsz", u32(1) + u32(kRuns));
  runs.stts = box("stts", stts);
  runs.stsc = table("stsc", {{1, 1, 1}});
  runs.stco = box("stco", stco);
  runs.extra_stbl = box("ctts", ctts) + box("stss", stss);
  struct Case {
    const char* what;
    std::string bytes;
    std::uint64_t file_size;  // past the bytes, the file is sparse
    std::size_t samples;
    std::string refused = {};  // the reader's refusal, when it refuses
  };
  const std::vector<Case> cases = {
      {"the ceiling in one size", sized(kMost, full("stsz", u32(1) + u32(kMost))), kMaxSamples + 4096, kMost},
      {"sizes listed one by one", sized(kListed, full("stsz", listed)), 0, kListed},
      {"a run a sample in every table", runs.bytes(), 0, kRuns},
      {"the ceiling shared by 64 tracks", testing::tracks_over_one_mdat(64, 16u << 20, true), 0, 0},
      {"the ceiling of the longest samples, past the largest time", longest.bytes(), kMaxSamples + 4096, 0,
       "malformed MP4: track 1 times out of range"},
      {"the ceiling whose last bytes end past 64 bits", farthest.bytes(), kMaxSamples + 4096, 0,
       "malformed MP4: sample 16777216 ends past 64 bits of offset"},
  };
  testing::TempDir dir;
  for (const auto& c : cases) {
    const auto path = dir / "f.mp4";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
    if (c.file_size > c.bytes.size()) std::filesystem::resize_file(path, c.file_size);
    const auto file_size = std::filesystem::file_size(path);
    auto movie = read_file(FileSource(path));
    if (!c.refused.empty()) {
      ASSERT_FALSE(movie) << c.what;
      EXPECT_EQ(movie.error().display(), c.refused) << c.what;
    } else {
      ASSERT_TRUE(movie) << c.what << ": " << movie.error().display();
      std::size_t samples = 0;
      for (const auto& t : movie->tracks) samples += t.samples.size();
      if (c.samples) {
        EXPECT_EQ(samples, c.samples) << c.what;
      }
    }
    movie = std::unexpected(Mp4Error{Missing{"none"}});
    const auto cost = ovist_runtime::testing::cost_of([&] { return read_file(FileSource(path)); }, 1);
    EXPECT_LT(cost.seconds, 20.0 * ovist_runtime::testing::kSanitizerSlowdown) << c.what;
    const std::size_t peak = ovist_runtime::testing::heap_peak_of([&] { return read_file(FileSource(path)); });
    EXPECT_LE(peak, 32 * file_size + (std::size_t{64} << 20)) << c.what << ": " << peak << " bytes for " << file_size;
  }
}

// A source that counts what a read asks of it, over bytes held in memory.
class CountingSource final : public ByteSource {
 public:
  explicit CountingSource(const std::string& bytes, int* opens, int* ranges, bool opened = false)
      : bytes_(bytes), opens_(opens), ranges_(ranges), opened_(opened) {}
  Mp4Result<std::uint64_t> size() const override { return bytes_.size(); }
  Mp4Result<std::string> read_range(std::uint64_t start, std::uint64_t end) const override {
    if (opened_) ++*ranges_;
    return bytes_.substr(start, end - start);
  }
  Mp4Result<std::unique_ptr<const ByteSource>> open_for_reads() const override {
    ++*opens_;
    return std::make_unique<const CountingSource>(bytes_, opens_, ranges_, true);
  }

 private:
  const std::string& bytes_;
  int* opens_;
  int* ranges_;
  bool opened_;
};

// 64 MB of 8-byte top-level boxes (8 million headers) is read through one opened source, a page
// of headers a read, and refused at once.
TEST(Mp4Read, TinyTopLevelBoxesAreReadAPageAtATime) {
  const std::string boxes = testing::tiny_boxes(64 << 20);
  int opens = 0, ranges = 0;
  auto movie = read_file(CountingSource(boxes, &opens, &ranges));
  ASSERT_FALSE(movie);
  EXPECT_EQ(movie.error().display(), "required ftyp box is missing");
  EXPECT_EQ(opens, 1);
  EXPECT_LE(ranges, static_cast<int>(boxes.size() / (4096 - 16) + 1)) << "a page of headers a read";

  testing::TempDir dir;
  std::ofstream(dir / "large.mp4", std::ios::binary) << boxes;
  std::ofstream(dir / "small.mp4", std::ios::binary) << testing::tiny_boxes(4 << 20);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(read_file(FileSource(dir / "large.mp4")));
  // A generous bound: a read a header took half a minute.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  const auto one = ovist_runtime::testing::cost_of([&] { return read_file(FileSource(dir / "small.mp4")); }, 3);
  const auto sixteen = ovist_runtime::testing::cost_of([&] { return read_file(FileSource(dir / "large.mp4")); }, 3);
  EXPECT_LT(sixteen.seconds, 64 * one.seconds) << one.seconds << " s, then " << sixteen.seconds;
}

}  // namespace
}  // namespace ovist_engine::mp4
