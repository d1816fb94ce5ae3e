// The peaks reducer, header, whole-file writer and the extending writer under its file lock.
#include "engine/derivatives/peaks.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <iterator>
#include <limits>
#include <thread>

#include "runtime/files/file_ops.h"
#include "support/faulty_file_ops.h"
#include "temp_dir.h"

namespace ovist_engine::derivatives::peaks {
namespace {

using testing::TempDir;

ovist_runtime::files::PosixFileOps real_ops;

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

LevelPeaks level(std::uint64_t first, std::size_t count, std::int16_t min = -1000, std::int16_t max = 1000) {
  LevelPeaks l;
  l.first = first;
  l.sample_rate = 48000;
  l.samples_per_pixel = 480;
  l.pairs.assign(count, PeakPair{min, max});
  return l;
}

TEST(DerivativesPeaks, SamplesPerPixelRoundsHalfUp) {
  EXPECT_EQ(samples_per_pixel(48000, 100), 480u);
  EXPECT_EQ(samples_per_pixel(48000, 1000), 48u);
  EXPECT_EQ(samples_per_pixel(44100, 1000), 44u);
  EXPECT_EQ(samples_per_pixel(8000, 8000), 1u);
  EXPECT_EQ(samples_per_pixel(10, 0), 10u);
  EXPECT_EQ(samples_per_pixel(1, 1000), 1u);
}

TEST(DerivativesPeaks, ReducerTakesMinAndMaxOverChannelsAndPlacesFramesOnTheTimeline) {
  const std::uint32_t levels[] = {100, 1000};
  PeaksReducer r(48000, levels);
  // Stereo (0.5, −0.25) and (−0.75, 0.1), then a clamped frame and a trailing half frame.
  const float a[] = {0.5f, -0.25f, -0.75f, 0.1f, 1.5f, -2.0f, 0.3f};
  r.compute(96'000, 2, a);  // 2 s on the owner's timeline: pixel 200 at level 100
  auto done = r.finish();
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[0].first, 200u);
  EXPECT_EQ(done[0].samples_per_pixel, 480u);
  ASSERT_EQ(done[0].pairs.size(), 1u);
  EXPECT_EQ(done[0].pairs[0], (PeakPair{-32767, 32767}));
  EXPECT_EQ(done[1].first, 2000u);

  PeaksReducer plain(48000, levels);
  plain.compute(0, 2, std::span(a, 4));
  EXPECT_EQ(plain.finish()[0].pairs[0], (PeakPair{-24575, 16384}));
  // Out of order and with a gap: the gap stays (0, 0); an all-NaN frame is kept as it is.
  PeaksReducer gaps(48000, levels);
  const float one[] = {0.25f};
  const float nan[] = {std::numeric_limits<float>::quiet_NaN()};
  gaps.compute(480 * 5, 1, one);
  gaps.compute(480 * 2, 1, one);
  gaps.compute(480 * 6, 1, nan);
  auto g = gaps.finish()[0];
  EXPECT_EQ(g.first, 2u);
  ASSERT_EQ(g.pairs.size(), 5u);
  EXPECT_EQ(g.pairs[1], (PeakPair{0, 0}));
  EXPECT_EQ(g.pairs[4], (PeakPair{32767, -32767}));
  // No audio: an empty level at 0; less than one frame changes nothing.
  PeaksReducer empty(48000, levels);
  empty.compute(0, 2, std::span(a, 1));
  EXPECT_EQ(empty.finish()[0], (LevelPeaks{{}, 0, 48000, 480}));
}

TEST(DerivativesPeaks, HeaderBytesAndReader) {
  auto l = level(2, 2);
  l.pairs[1] = PeakPair{-32767, 255};
  const auto eight = header_bytes(l, PeakBits::eight);
  ASSERT_EQ(eight.size(), 24u + 4 * 2);
  auto h = read_header(bytes(eight));
  ASSERT_TRUE(h);
  EXPECT_EQ(*h, (WaveformHeader{48000, 480, 4, 1, PeakBits::eight}));
  EXPECT_EQ(describe(*h), "48000 Hz / 480 spp / Eight / 1 ch");
  EXPECT_EQ(eight.substr(24, 4), std::string(4, '\0'));
  EXPECT_EQ(static_cast<std::int8_t>(eight[30]), -128);
  EXPECT_EQ(static_cast<std::int8_t>(eight[31]), 0);
  EXPECT_EQ(header_bytes(l, PeakBits::sixteen).size(), 24u + 4 * 4);
  EXPECT_EQ(covered_us(WaveformHeader{48000, 480, 1000, 1, PeakBits::eight}), 10'000'000);
  // The widest header saturates rather than wrapping negative; a rate of 0 divides by 1.
  EXPECT_EQ(covered_us(WaveformHeader{0, 2'147'483'647, 4'294'967'295u, 1, PeakBits::eight}),
            std::numeric_limits<std::int64_t>::max());

  struct Case {
    std::string data;
    const char* want;
  };
  std::string v3 = eight;
  v3[0] = 3;
  for (const auto& c : std::vector<Case>{{"", "waveform file is truncated"},
                                         {eight.substr(0, 3), "waveform file is truncated"},
                                         {eight.substr(0, 23), "waveform file is truncated"},
                                         {v3.substr(0, 4), "not a version 2 waveform file"}}) {
    auto r = read_header(bytes(c.data));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), c.want);
  }
}

TEST(DerivativesPeaks, ExtendingMergesOverlapsAppendsAndRefusesMismatches) {
  TempDir dir;
  const auto file = dir.path() / "0-100.dat";
  // A new file for a segment at pixel 200: 200 empty pairs first.
  auto h = write_level(real_ops, file, level(200, 10), PeakBits::eight);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->length, 210u);
  EXPECT_EQ(slurp(file).size(), 24u + 210 * 2);
  // Length 1000 extended with pixels 990…1009 gives 1010; the overlap keeps the wider pairs.
  ASSERT_TRUE(write_level(real_ops, file, level(210, 790, -256, 256), PeakBits::eight));
  h = write_level(real_ops, file, level(990, 20, -2560, 512), PeakBits::eight);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->length, 1010u);
  auto data = slurp(file);
  ASSERT_EQ(data.size(), 24u + 1010 * 2);
  EXPECT_EQ(static_cast<std::int8_t>(data[24 + 995 * 2]), -10);
  EXPECT_EQ(static_cast<std::int8_t>(data[24 + 995 * 2 + 1]), 2);
  EXPECT_EQ(static_cast<std::int8_t>(data[24 + 205 * 2]), -4);
  // Pixels inside the body change only those; the same peaks twice change nothing.
  h = write_level(real_ops, file, level(100, 100, -5120, 5120), PeakBits::eight);
  EXPECT_EQ(h->length, 1010u);
  const auto once = slurp(file);
  ASSERT_TRUE(write_level(real_ops, file, level(100, 100, -5120, 5120), PeakBits::eight));
  EXPECT_EQ(slurp(file), once);
  EXPECT_EQ(static_cast<std::int8_t>(once[24 + 150 * 2]), -20);

  // Other bits or rate: refused, file untouched.
  auto other = level(0, 5);
  auto r = write_level(real_ops, file, other, PeakBits::sixteen);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(),
            "waveform file has 48000 Hz / 480 spp / Eight / 1 ch, the new peaks 48000 Hz / 480 spp / Sixteen / 1 ch");
  other.sample_rate = 44100;
  EXPECT_FALSE(write_level(real_ops, file, other, PeakBits::eight));
  EXPECT_EQ(slurp(file), once);

  // Damaged files.
  const auto small = dir.path() / "small.dat";
  std::ofstream(small, std::ios::binary) << std::string(10, 'x');
  EXPECT_EQ(write_level(real_ops, small, level(0, 1), PeakBits::eight).error().display(), "waveform file is truncated");
  const auto v3 = dir.path() / "v3.dat";
  auto bytes3 = header_bytes(level(0, 1), PeakBits::eight);
  bytes3[0] = 3;
  std::ofstream(v3, std::ios::binary) << bytes3;
  EXPECT_EQ(write_level(real_ops, v3, level(0, 1), PeakBits::eight).error().display(), "not a version 2 waveform file");
  // A header claiming 100 pixels over a body of 50: only an overlap of the missing part fails.
  const auto cut_short = dir.path() / "short.dat";
  auto full = header_bytes(level(0, 100), PeakBits::eight);
  std::ofstream(cut_short, std::ios::binary) << full.substr(0, 24 + 50 * 2);
  EXPECT_TRUE(write_level(real_ops, cut_short, level(10, 5), PeakBits::eight));
  EXPECT_EQ(write_level(real_ops, cut_short, level(60, 5), PeakBits::eight).error().display(), "waveform file is truncated");
  EXPECT_EQ(write_level(real_ops, dir.path() / "missing" / "x.dat", level(0, 1), PeakBits::eight).error().display(),
            fmt::format("i/o on {}", (dir.path() / "missing" / "x.dat").string()));
  // An empty level on a new file writes only the header.
  const auto blank = dir.path() / "blank.dat";
  ASSERT_TRUE(write_level(real_ops, blank, LevelPeaks{{}, 0, 48000, 480}, PeakBits::sixteen));
  EXPECT_EQ(slurp(blank).size(), 24u);
}

// Every step of an extension goes through the file seam, and a failure at any of them is an
// error, never a length told: the pairs and then the header are synced, a new file's folder too.
TEST(DerivativesPeaks, AnExtensionIsToldOnlyOnceSynced) {
  namespace ft = ovist_runtime::files::testing;
  struct Case {
    ft::Op op;
    int nth;
    bool new_file;
  };
  for (const auto& c : std::vector<Case>{{ft::Op::open_existing, 1, false},
                                         {ft::Op::create_new, 1, true},
                                         {ft::Op::status, 1, false},
                                         {ft::Op::write_at, 1, false},
                                         {ft::Op::write_at, 3, true},
                                         {ft::Op::sync, 1, false},
                                         {ft::Op::sync, 2, false},
                                         {ft::Op::sync, 2, true},
                                         {ft::Op::sync_directory, 1, true}}) {
    SCOPED_TRACE(fmt::format("{} #{}{}", ft::op_name(c.op), c.nth, c.new_file ? ", new file" : ""));
    TempDir dir;
    const auto file = dir.path() / "1-100.dat";
    if (!c.new_file) {
      ASSERT_TRUE(write_level(real_ops, file, level(0, 10), PeakBits::eight));
    }
    ft::FaultyFileOps failing(c.op, c.nth);
    EXPECT_FALSE(write_level(failing, file, level(5, 10), PeakBits::eight));
    EXPECT_TRUE(failing.fired());
  }
  // Through short writes the bytes are those of the real calls; an existing file's folder is not
  // synced again.
  TempDir dir;
  const auto real = dir.path() / "real.dat";
  const auto seam = dir.path() / "seam.dat";
  ft::FaultyFileOps counting;
  ASSERT_TRUE(write_level(real_ops, real, level(3, 40, -300, 900), PeakBits::sixteen));
  ASSERT_TRUE(write_level(counting, seam, level(3, 40, -300, 900), PeakBits::sixteen));
  EXPECT_EQ(counting.calls(ft::Op::sync_directory), 1);
  ASSERT_TRUE(write_level(real_ops, real, level(20, 40, -4000, 100), PeakBits::sixteen));
  ASSERT_TRUE(write_level(counting, seam, level(20, 40, -4000, 100), PeakBits::sixteen));
  EXPECT_EQ(slurp(seam), slurp(real));
  EXPECT_EQ(counting.calls(ft::Op::sync), 4);
  EXPECT_EQ(counting.calls(ft::Op::sync_directory), 1);
}

TEST(DerivativesPeaks, TwoThreadsExtendingOneFileLoseNothing) {
  TempDir dir;
  const auto file = dir.path() / "0-1000.dat";
  // Each thread writes its own pixels, interleaved, many times; whole-file locks on each open's
  // own descriptor keep every append (process-wide fcntl locks would not exclude them).
  constexpr int kRounds = 200;
  auto writer = [&](int parity) {
    for (int i = 0; i < kRounds; ++i) {
      const std::uint64_t pixel = static_cast<std::uint64_t>(i) * 2 + static_cast<std::uint64_t>(parity);
      ASSERT_TRUE(write_level(real_ops, file, level(pixel, 1, static_cast<std::int16_t>(-256 * (parity + 1)), 256),
                              PeakBits::eight));
    }
  };
  std::thread a(writer, 0), b(writer, 1);
  a.join();
  b.join();
  auto read = read_file(real_ops, file, std::size_t{1} << 20);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->header.length, 2u * kRounds);
  const auto data = slurp(file);
  ASSERT_EQ(data.size(), 24u + 2 * 2 * kRounds);
  for (int p = 0; p < 2 * kRounds; ++p) {
    EXPECT_EQ(static_cast<std::int8_t>(data[24 + p * 2]), p % 2 == 0 ? -1 : -2) << "pixel " << p;
    EXPECT_EQ(static_cast<std::int8_t>(data[24 + p * 2 + 1]), 1) << "pixel " << p;
  }
}

TEST(DerivativesPeaks, LengthsSaturateAtTheLargestHeaderLength) {
  TempDir dir;
  const auto file = dir.path() / "far.dat";
  // A file already at the largest length only merges; nothing is appended past it.
  std::string head = header_bytes(level(0, 0), PeakBits::eight);
  head[16] = head[17] = head[18] = head[19] = static_cast<char>(0xff);
  std::ofstream(file, std::ios::binary) << head;
  auto h = write_level(real_ops, file, level(kMaxLength, 3), PeakBits::eight);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->length, kMaxLength);
  EXPECT_EQ(slurp(file).size(), 24u);
}

}  // namespace
}  // namespace ovist_engine::derivatives::peaks
