/*
 * Checks the thumbnail size rule on bare numbers, then grabs frames from fixture videos into a
 * temporary directory and inspects the JPEG files. The size cases fix what the written files must
 * measure, and the time cases compare whole files byte for byte, which works only while encoding
 * is repeatable.
 */
#include "engine/transcode/thumbnail.h"

#include <gtest/gtest.h>

#include "temp_dir.h"
#include "transcode_fixtures.h"

namespace ovist_engine::transcode::thumbnail {
namespace {

using testing::probe_streams;
using testing::read_bytes;
using testing::TempDir;
using testing::transcode_fixtures;

TEST(TranscodeThumbnail, SizeRule) {
  struct Case {
    std::uint32_t w, h, max;
    Size expected;
  };
  // `max` limits the width, not the longer side, and nothing is enlarged. Sides round down to even
  // numbers, at least 2: 1920 × 640 / 1080 = 1137.8 gives 1136, and a limit of 1 still gives 2x2.
  for (const auto& c : std::vector<Case>{{1920, 1080, 640, {640, 360}},
                                         {480, 270, 640, {480, 270}},
                                         {1080, 1920, 640, {640, 1136}},
                                         {641, 361, 640, {640, 360}},
                                         {1, 1, 640, {2, 2}},
                                         {0, 0, 640, {2, 2}},
                                         {1920, 1080, 1, {2, 2}}}) {
    EXPECT_EQ(thumbnail_size(c.w, c.h, c.max), c.expected) << c.w << "x" << c.h;
  }
}

TEST(TranscodeThumbnail, WritesAJpegAtTheSizeRule) {
  const auto& f = transcode_fixtures();
  TempDir dir;
  struct Case {
    std::filesystem::path source;
    int width, height;
  };
  for (const auto& c : std::vector<Case>{{f.hd, 640, 360}, {f.small, 480, 270}, {f.portrait, 640, 1136}}) {
    const auto out = dir / (c.source.stem().string() + ".jpg");
    auto bytes = thumbnail(c.source, MediaTime{100'000}, 640, out);
    ASSERT_TRUE(bytes) << bytes.error().display();
    EXPECT_EQ(*bytes, std::filesystem::file_size(out));
    const auto streams = probe_streams(out);
    ASSERT_EQ(streams.size(), 1U);
    EXPECT_EQ(streams[0].codec_name, "mjpeg");
    EXPECT_EQ(streams[0].width, c.width) << c.source;
    EXPECT_EQ(streams[0].height, c.height) << c.source;
  }
}

TEST(TranscodeThumbnail, TimesAreClampedIntoTheFile) {
  const auto& f = transcode_fixtures();
  TempDir dir;
  auto grab = [&](std::int64_t at, const std::string& name) {
    const auto out = dir / name;
    auto r = thumbnail(f.small, MediaTime{at}, 320, out);
    // A fatal ASSERT returns void, which this lambda cannot do as it returns the bytes.
    EXPECT_TRUE(r) << r.error().display();
    return read_bytes(out);
  };
  // The file ends at 1 s: anything later shows the frame 50 ms before the end. The same frame
  // encodes to the same bytes.
  const auto near_end = grab(950'000, "near_end.jpg");
  EXPECT_TRUE(grab(60'000'000, "past.jpg") == near_end);
  EXPECT_TRUE(grab(990'000, "last_50ms.jpg") == near_end);
  // 900 ms lies before the 950 ms limit and keeps its own frame, which also proves that the byte
  // comparison can tell frames apart.
  EXPECT_FALSE(grab(900'000, "before.jpg") == near_end);
  const auto first = grab(0, "first.jpg");
  EXPECT_TRUE(grab(-5'000'000, "negative.jpg") == first);
  EXPECT_FALSE(first == near_end);
}

TEST(TranscodeThumbnail, SourceWithoutVideoWritesNothing) {
  TempDir dir;
  const auto out = dir / "none.jpg";
  auto r = thumbnail(transcode_fixtures().audio_only, MediaTime{0}, 640, out);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "source has no video track");
  // An empty directory rules out a partial or temporary file beside `out` as well as `out` itself.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
}  // namespace ovist_engine::transcode::thumbnail
