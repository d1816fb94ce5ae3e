// The MP4 writer: golden bytes of its boxes, and what the reader makes of its output.
#include "engine/mp4/write.h"

#include <gtest/gtest.h>

#include <fstream>

#include "temp_dir.h"

namespace ovist_engine::mp4 {
namespace {

// Big-endian, as MP4 stores its numbers: u32(16) is the bytes 00 00 00 10. The braced list makes a
// string of exactly four characters, so zero bytes stay in it.
std::string u32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
std::string u64(std::uint64_t v) { return u32(static_cast<std::uint32_t>(v >> 32)) + u32(static_cast<std::uint32_t>(v)); }

// The first box of `type` anywhere in `bytes` (a plain search is enough for these fixtures).
std::string find_box(const std::string& bytes, std::string_view type) {
  // A box starts with its 4-byte size and then its type, so a match before position 4 has no room
  // for a size. No match gives an empty string, which the checks for an absent box compare with.
  const auto at = bytes.find(type);
  if (at == std::string::npos || at < 4) return {};
  // Read as unsigned: where plain char is signed, a byte of 0x80 or more would be sign-extended
  // and spoil the size.
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at - 4);
  const std::uint32_t size = (std::uint32_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
  return bytes.substr(at - 4, size);
}

// A track at 90000 ticks a second with one sample entry of 16 bytes: 4 of size, 4 of type and 8 of
// payload.
OutputTrack track(std::uint32_t id, HandlerKind kind, std::vector<OutputSample> samples, std::vector<Chunk> chunks = {}) {
  OutputTrack t;
  t.header.track_id = id;
  t.header.timescale = 90000;
  t.header.kind = kind;
  t.entries = {u32(16) + "avc1" + u64(7)};
  t.samples = std::move(samples);
  t.chunks = std::move(chunks);
  return t;
}

std::vector<OutputSample> samples(std::size_t n, std::uint32_t size = 5) {
  return std::vector<OutputSample>(n, OutputSample{3000, 0, size, 0, true});
}

TEST(Mp4Write, MovieHeader) {
  auto empty = build_moov(OutputMovie{{}, 1000}, 0).value();
  // The 8-byte moov header and one mvhd. Version 1 has 64-bit times and duration, so the timescale
  // is at 8 + 4 + 16 = 28 and the duration at 32.
  EXPECT_EQ(empty.size(), 8u + 120u);
  const std::string mvhd = find_box(empty, "mvhd");
  ASSERT_EQ(mvhd.size(), 120u);
  EXPECT_EQ(mvhd.substr(8, 4), u32(0x01000000));
  EXPECT_EQ(mvhd.substr(28, 4), u32(1000));
  EXPECT_EQ(mvhd.substr(32, 8), u64(0)) << "duration";
  EXPECT_EQ(mvhd.substr(116, 4), u32(1)) << "next track id without tracks";

  struct Case {
    std::vector<std::uint32_t> ids;
    std::uint32_t next;
  };
  // The next id is one past the largest, not the last id or the count plus one: {2, 1} gives 3 and
  // {7} gives 8.
  for (const auto& c : {Case{{1, 2}, 3}, Case{{7}, 8}, Case{{2, 1}, 3}}) {
    OutputMovie m{{}, 1000};
    for (auto id : c.ids) m.tracks.push_back(track(id, HandlerKind::Video, samples(1)));
    EXPECT_EQ(find_box(build_moov(m, 0).value(), "mvhd").substr(116, 4), u32(c.next));
  }
}

TEST(Mp4Write, DurationsAndTables) {
  // 30 samples of 3000 at 90000 = 1 s: 1000 movie units; with edits, their sum.
  OutputMovie m{{track(1, HandlerKind::Video, samples(30))}, 1000};
  EXPECT_EQ(movie_duration(m), 1000u);
  // A media time of -1 marks an empty edit. It still counts: 250 + 250 = 500 replaces the 1000 of
  // the samples.
  m.tracks[0].edits = {{250, -1}, {250, 0}};
  EXPECT_EQ(movie_duration(m), 500u);
  const auto moov = build_moov(m, 0).value();
  EXPECT_EQ(find_box(moov, "tkhd").size(), 104u);
  EXPECT_EQ(find_box(moov, "tkhd").substr(36, 8), u64(500));
  EXPECT_EQ(find_box(moov, "mdhd").size(), 44u);
  EXPECT_EQ(find_box(moov, "mdhd").substr(32, 8), u64(90000)) << "media duration is not rescaled";
  // Two entries of 20 bytes after 16 of header make 56. The -1 is written as 64 one bits, the rate
  // 1.0 as 0x00010000.
  EXPECT_EQ(find_box(moov, "elst"), u32(56) + "elst" + u32(0x01000000) + u32(2) + u64(250) + u64(~0ull) + u32(0x00010000) +
                                        u64(250) + u64(0) + u32(0x00010000));
  EXPECT_EQ(find_box(moov, "vmhd"), u32(20) + "vmhd" + u32(1) + u64(0));
  EXPECT_EQ(find_box(moov, "dinf"), u32(36) + "dinf" + u32(28) + "dref" + u32(0) + u32(1) + u32(12) + "url " + u32(1));
  // Absent tables carry meaning: no ctts means offsets of zero, no stss means that every sample is
  // a sync sample.
  EXPECT_EQ(find_box(moov, "ctts"), "");
  EXPECT_EQ(find_box(moov, "stss"), "");
  EXPECT_EQ(find_box(moov, "stts"), u32(24) + "stts" + u32(0) + u32(1) + u32(30) + u32(3000));

  auto t = track(1, HandlerKind::Video, samples(3));
  t.samples[1].composition_offset = 2;
  t.samples[2].composition_offset = -1;
  auto ctts = find_box(build_moov(OutputMovie{{t}, 1000}, 0).value(), "ctts");
  // Version 1 has signed offsets, needed for the -1. Three different offsets make three runs of
  // one sample.
  EXPECT_EQ(ctts, u32(40) + "ctts" + u32(0x01000000) + u32(3) + u32(1) + u32(0) + u32(1) + u32(2) + u32(1) + u32(~0u));

  auto k = track(1, HandlerKind::Video, samples(60));
  for (auto& s : k.samples) s.sync = false;
  k.samples[0].sync = k.samples[30].sync = true;
  // Sample numbers count from 1, so the indices 0 and 30 are written as 1 and 31.
  EXPECT_EQ(find_box(build_moov(OutputMovie{{k}, 1000}, 0).value(), "stss"),
            u32(24) + "stss" + u32(0) + u32(2) + u32(1) + u32(31));

  EXPECT_EQ(find_box(build_moov(OutputMovie{{track(1, HandlerKind::Video, samples(3))}, 1000}, 0).value(), "stsz"),
            u32(20) + "stsz" + u32(0) + u32(5) + u32(3));
  auto v = track(1, HandlerKind::Video, samples(2));
  v.samples[1].size = 6;
  // Unequal sizes put 0 in the common size field and a table after the count. Equal ones, as
  // above, need no table.
  EXPECT_EQ(find_box(build_moov(OutputMovie{{v}, 1000}, 0).value(), "stsz"),
            u32(28) + "stsz" + u32(0) + u32(0) + u32(2) + u32(5) + u32(6));

  auto c = track(1, HandlerKind::Video, samples(11), {{0, 0, 3}, {15, 3, 3}, {30, 6, 3}, {45, 9, 2}});
  const auto chunked = build_moov(OutputMovie{{c}, 1000}, 0).value();
  // Chunks with the same number of samples share a run: from chunk 1 three each, from chunk 4 two.
  EXPECT_EQ(find_box(chunked, "stsc"), u32(40) + "stsc" + u32(0) + u32(2) + u32(1) + u32(3) + u32(1) + u32(4) + u32(2) + u32(1));
  EXPECT_EQ(find_box(chunked, "co64"), u32(48) + "co64" + u32(0) + u32(4) + u64(0) + u64(15) + u64(30) + u64(45));

  auto text = track(3, HandlerKind::Other, samples(1));
  text.header.handler = {'t', 'e', 'x', 't'};
  const auto other = build_moov(OutputMovie{{text}, 1000}, 0).value();
  EXPECT_EQ(find_box(other, "hdlr"), u32(44) + "hdlr" + u32(0) + u32(0) + "text" + std::string(12, '\0') +
                                         std::string("DataHandler\0", 12));
  EXPECT_EQ(find_box(other, "nmhd"), u32(12) + "nmhd" + u32(0));
  EXPECT_EQ(find_box(build_moov(OutputMovie{{track(2, HandlerKind::Audio, samples(1))}, 1000}, 0).value(), "smhd"),
            u32(16) + "smhd" + u32(0) + u32(0));
}

TEST(Mp4Write, FileLayoutPointsChunksIntoThePayload) {
  const std::string ftyp = u32(32) + "ftyp" + "isom" + u32(0) + "isomiso2avc1mp41";
  ASSERT_EQ(ftyp.size(), 32u);
  // Pad the one sample entry until the moov is exactly 1000 bytes.
  OutputMovie m{{track(1, HandlerKind::Video, samples(2, 10), {{0, 0, 2}})}, 1000};
  const auto bare = build_moov(m, 0).value().size();
  // `bare` already counts a 16-byte entry, so the entry grows by 1000 - bare, and its size field
  // by the same amount.
  m.tracks[0].entries = {u32(static_cast<std::uint32_t>(16 + 1000 - bare)) + "avc1" + std::string(8 + 1000 - bare, 'x')};
  ASSERT_EQ(build_moov(m, 0).value().size(), 1000u);

  const auto header = file_header(ftyp, m, 20).value();
  // 32 of ftyp, 1000 of moov and 16 of mdat header. The size 1 below says that a 64-bit size
  // follows the type: 16 + 20 = 36.
  ASSERT_EQ(header.size(), 1048u);
  EXPECT_EQ(header.substr(0, 32), ftyp);
  EXPECT_EQ(header.substr(1032), u32(1) + "mdat" + u64(36));
  // The chunk's offset 0 counts from the start of the payload, and the header's own length of 1048
  // is added to it.
  EXPECT_EQ(find_box(header, "co64").substr(16, 8), u64(1048));

  // The reader reads the finished file back.
  testing::TempDir dir;
  // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
  // before the reader opens it.
  std::ofstream(dir / "out.mp4", std::ios::binary) << header << std::string(20, 'p');
  auto movie = read_file(FileSource(dir / "out.mp4"));
  ASSERT_TRUE(movie) << movie.error().display();
  ASSERT_EQ(movie->tracks[0].samples.size(), 2u);
  EXPECT_EQ(movie->tracks[0].samples[1].offset, 1058u);
  EXPECT_EQ(movie->ftyp, ftyp);
}

}  // namespace
}  // namespace ovist_engine::mp4
