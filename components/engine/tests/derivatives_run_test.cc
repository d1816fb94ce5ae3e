// The derivative entry points over real files: strips and records, clip sheets with their
// index files, picked frames and posters, peaks files, and cancellation.
#include "engine/derivatives/run.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "derivatives_media.h"
#include "engine/derivatives/frame_decoder.h"
#include "engine/derivatives/paths.h"
#include "engine/derivatives/peaks.h"
#include "fixtures.h"
#include "protocol/json.h"
#include "support/captured_log.h"
#include "support/growth.h"
#include "runtime/files/file_ops.h"
#include "temp_dir.h"

namespace ovist_engine::derivatives::run {
namespace {

namespace fs = std::filesystem;
using ovist_protocol::jobs::FilmstripIndex;
using ovist_protocol::jobs::FilmstripLevel;
using ovist_protocol::jobs::FilmstripSpec;
using ovist_protocol::jobs::PeakBits;
using ovist_protocol::jobs::PeaksSpec;
using ovist_protocol::jobs::ThumbnailPick;
using ovist_protocol::library::MediaRange;
using testing::derivative_media;
using testing::inspect_jpeg_file;
using testing::read_file;
using testing::TempDir;

ovist_runtime::files::PosixFileOps real_ops;

// Times are in microseconds, and the arguments go into FilmstripSpec's fields by position, so a
// swapped height and column count would still compile. For example, spec(100'000, 90, 5, 2) asks
// for a tile every 100 ms, 90 pixels high, on sheets five across and two down.
FilmstripSpec spec(std::int64_t interval, std::uint32_t height, std::uint32_t columns, std::uint32_t rows,
                   FilmstripLevel level = FilmstripLevel::strip) {
  return FilmstripSpec{MediaTime{interval}, height, columns, rows, 80, level};
}

// The start is the segment's place in the session, not an offset into the file: the poster test
// gives a start of 60 s and still picks a frame 3 s into the file. The sequence number names the
// outputs, 1 becoming 00000001.
SegmentSource segment(const fs::path& file, std::int64_t start, std::int64_t duration, std::uint32_t seq) {
  return SegmentSource{file, MediaTime{start}, MediaTime{duration}, 0, SegmentSeq{seq}, nullptr};
}

// A failed ASSERT in a void helper leaves only the helper, so an unreadable image ends these
// checks while the calling test goes on with its next line.
void expect_baseline(const fs::path& jpeg, int width, int height) {
  const auto info = inspect_jpeg_file(jpeg);
  ASSERT_TRUE(info.ok) << jpeg;
  EXPECT_TRUE(info.jfif);
  EXPECT_FALSE(info.progressive);
  EXPECT_TRUE(info.chroma_420);
  EXPECT_EQ(info.width, width);
  EXPECT_EQ(info.height, height);
}

using DerivativesRun = testing::UnloweredDecodeTest;

ovist_runtime::files::PosixFileOps posix;

TEST_F(DerivativesRun, SegmentStripWritesItsImageThenItsCompactRecord) {
  TempDir dir;
  // The grid asks for one column and one row, yet the strip gets two tiles side by side. From 2 s,
  // a length of 4 s at a step of 2 s gives tiles at 2 s and 4 s; the end at 6 s takes none. Two
  // tiles of 160 make the image 320 wide.
  const auto out = segment_strip(segment(derivative_media().hd, 2'000'000, 4'000'000, 1), spec(2'000'000, 90, 1, 1),
                                 dir.path(), nullptr, nullptr, posix);
  ASSERT_TRUE(out) << out.error().display();
  const auto& strip = std::get<DerivativeOutput::SegmentFilmstrip>(out->value);
  EXPECT_EQ(strip.path, dir.path() / "filmstrip" / "00000001.json");
  // The record is compared as raw text, so the order of the keys and the lack of spaces count as
  // much as the values.
  EXPECT_EQ(read_file(strip.path),
            R"({"seq":1,"range":{"start":2000000,"end":6000000},"file":"00000001.jpg","tileWidth":160,)"
            R"("tileHeight":90,"tiles":[2000000,4000000]})");
  expect_baseline(dir.path() / "filmstrip" / "00000001.jpg", 320, 90);

  // A zero-length segment: no times, no image, a null file.
  const auto empty = segment_strip(segment(derivative_media().hd, 6'000'000, 0, 2),
                                   spec(2'000'000, 180, 1, 1, FilmstripLevel::storyboard), dir.path(), nullptr, nullptr,
                                   posix);
  ASSERT_TRUE(empty);
  // The tile size is given even without a tile: a height of 180 at the source's 16 to 9 shape
  // makes a width of 320.
  EXPECT_EQ(read_file(dir.path() / "storyboard" / "00000002.json"),
            R"({"seq":2,"range":{"start":6000000,"end":6000000},"file":null,"tileWidth":320,"tileHeight":180,"tiles":[]})");
  EXPECT_FALSE(fs::exists(dir.path() / "storyboard" / "00000002.jpg"));
  auto listed = paths::read_index(dir.path(), FilmstripLevel::strip);
  ASSERT_TRUE(listed);
  // Only one record is listed, because the zero-length segment went to the storyboard folder and
  // this index was asked for the strip level.
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->at(0), strip.strip);
}

// A session whose last segments hold no picture a decoder is given (the end of a capture whose
// stream stalled while its audio ran on, a file of audio alone): their strips are records of no
// tiles, made at once rather than after the wait for a video stream, and the segment before
// still gives its image.
TEST_F(DerivativesRun, SegmentsWithoutAPictureGiveEmptyStripsWhileTheOthersGiveTheirs) {
  TempDir dir;
  ovist_runtime::testing::CapturedLog log;
  struct Case {
    const char* what;
    fs::path file;
    std::int64_t start, duration;
    bool picture;
  };
  // The ranges join end to end like those of one session: the second starts at 2'300'000, and
  // 2'300'000 + 4'288'000 = 6'588'000 starts the third. Keep the sums right when changing a
  // duration.
  const Case cases[] = {
      {"a segment with its picture", derivative_media().ball, 0, 2'300'000, true},
      {"a moment of video beside seconds of audio", derivative_media().short_picture, 2'300'000, 4'288'000, false},
      {"audio alone", ovist_engine::testing::fixtures().audio_only, 6'588'000, 2'000'000, false},
  };
  std::uint32_t seq = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ++seq;
    const auto started = std::chrono::steady_clock::now();
    const auto out = segment_strip(segment(c.file, c.start, c.duration, seq), spec(1'000'000, 90, 1, 1,
                                   FilmstripLevel::storyboard), dir.path(), nullptr, nullptr, posix);
    ASSERT_TRUE(out) << out.error().display();
    const auto& strip = std::get<DerivativeOutput::SegmentFilmstrip>(out->value).strip;
    // An empty strip still carries its full range, so the index shows no hole in time where the
    // picture is missing.
    EXPECT_EQ(strip.range, (MediaRange{MediaTime{c.start}, MediaTime{c.start + c.duration}}));
    EXPECT_EQ(strip.file.has_value(), c.picture);
    EXPECT_EQ(fs::exists(paths::strip_jpg(dir.path(), FilmstripLevel::storyboard, seq)), c.picture);
    if (c.picture) {
      // A length of 2.3 s at a step of 1 s gives tiles at 0, 1 and 2 s.
      EXPECT_EQ(strip.tiles.size(), 3u);
      continue;
    }
    EXPECT_TRUE(strip.tiles.empty());
    // The log is shared by all the cases, so the file's path is matched too, which ties the one
    // message to this segment.
    EXPECT_EQ(log.matching({"segment has no video to show", c.file.string()}).size(), 1u);
    // The demuxer says at once that it has given every stream; the wait for a video stream is 20 s.
    if (ovist_runtime::testing::kSanitizerSlowdown == 1.0) {
      // Ten seconds is half of the wait, so a run that sat through it fails here while a slow
      // machine still has room.
      EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    }
  }
  EXPECT_EQ(log.with("segment has no video to show; its strip is left empty").size(), 2u);
  // The session's strip index holds every segment, only the first with an image.
  auto listed = paths::read_index(dir.path(), FilmstripLevel::storyboard);
  ASSERT_TRUE(listed);
  // The index counts the empty segments too, and lists them in the order of their sequence
  // numbers, which the three checks below rely on.
  ASSERT_EQ(listed->size(), 3u);
  EXPECT_TRUE(listed->at(0).file);
  EXPECT_FALSE(listed->at(1).file);
  EXPECT_FALSE(listed->at(2).file);
  // A frame asked of the file whose picture the demuxer passes over is no video, not a wait.
  const auto summary = decode::codec_of(derivative_media().short_picture);
  // The codec lookup succeeds on this file although no frame can be had from it, so the refusal
  // below comes from the decode itself. A good summary is no promise of a picture.
  ASSERT_TRUE(summary) << summary.error().display();
  const std::vector<MediaTime> times{MediaTime{0}};
  const auto started = std::chrono::steady_clock::now();
  const auto frames = decode::frames(derivative_media().short_picture, *summary, times, 160, 120, nullptr, nullptr);
  ASSERT_FALSE(frames);
  EXPECT_TRUE(frames.error().is<transcode::NoVideo>()) << frames.error().display();
  if (ovist_runtime::testing::kSanitizerSlowdown == 1.0) {
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  }
}

std::int64_t mtime_ns(const fs::path& p) {
  struct stat st{};
  ::stat(p.c_str(), &st);
  // Nanoseconds are kept because the files of one job are often written within the same second,
  // and whole seconds could not show their order.
  return st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec;
}

TEST_F(DerivativesRun, ClipSheetsThenIndexVttThenIndexJson) {
  TempDir dir;
  // 23 frames of 100 ms on 5 × 2 tiles: three sheets, the last three tiles in one row.
  std::vector<float> progress;
  const auto out = filmstrip(derivative_media().ball, spec(100'000, 90, 5, 2, FilmstripLevel::storyboard), dir.path(),
                             [&](float f) { progress.push_back(f); }, nullptr, posix);
  ASSERT_TRUE(out) << out.error().display();
  const auto& clip = std::get<DerivativeOutput::ClipFilmstrip>(out->value);
  const auto level = dir.path() / "storyboard";
  EXPECT_EQ(clip.index_path, level / "index.json");
  EXPECT_EQ(clip.index.sheets, (std::vector<std::string>{"sheet-000.jpg", "sheet-001.jpg", "sheet-002.jpg"}));
  ASSERT_EQ(clip.index.tiles.size(), 23u);
  // The width follows from the height and the source's 4 to 3 shape: 90 × 4 / 3 = 120.
  EXPECT_EQ(clip.index.tile_width, 120u);
  EXPECT_EQ(clip.index.tile_height, 90u);
  EXPECT_EQ(clip.index.tiles.back().end.value, 2'300'000);
  expect_baseline(level / "sheet-000.jpg", 600, 180);
  // The last sheet is cut down to the tiles it holds. Two full sheets take 20 of the 23 tiles, so
  // three are left: 3 × 120 = 360 wide and one row of 90 high, against 600 by 180 for a full
  // sheet.
  expect_baseline(level / "sheet-002.jpg", 360, 90);
  EXPECT_EQ(read_file(level / "index.vtt"), ovist_protocol::jobs::storyboard_vtt(clip.index));
  EXPECT_EQ(read_file(level / "index.json"), ovist_protocol::json::to_json(clip.index));
  EXPECT_EQ(read_file(level / "index.json").find(' '), std::string::npos);
  auto parsed = ovist_protocol::json::from_json<FilmstripIndex>(read_file(level / "index.json"));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed, clip.index);
  // The index files come after the sheets and index.json comes last, so a reader that finds it can
  // expect the rest to be there. Equal times are allowed because quick writes can fall within one
  // tick of the file system's clock.
  EXPECT_LE(mtime_ns(level / "sheet-002.jpg"), mtime_ns(level / "index.vtt"));
  EXPECT_LE(mtime_ns(level / "index.vtt"), mtime_ns(level / "index.json"));
  for (const auto& e : fs::directory_iterator(level)) EXPECT_NE(e.path().extension(), ".tmp");
  ASSERT_FALSE(progress.empty());
  EXPECT_FLOAT_EQ(progress.back(), 1.0f);
  // Only the last report may pass 0.95, so a watcher cannot take the job for finished while work
  // remains.
  for (std::size_t i = 0; i + 1 < progress.size(); ++i) EXPECT_LE(progress[i], 0.95f);
}

TEST_F(DerivativesRun, PickedFramesAndPosters) {
  // Every frame dark: the one nearest the focus; the JPEG is the 640-wide picture size rule's.
  ThumbnailPick pick;
  pick.focus = MediaTime{1'100'000};
  TempDir scratch;
  auto dark = render_frame(derivative_media().black, pick, scratch.path(), nullptr, nullptr);
  ASSERT_TRUE(dark) << dark.error().display();
  // The focus is a candidate time in its own right, beside the 250 ms grid. Without that, the
  // nearest choices would be 1'000'000 and 1'250'000.
  EXPECT_EQ(dark->at.value, 1'100'000);
  EXPECT_EQ(dark->score, 0);
  const auto info = testing::inspect_jpeg(dark->jpeg);
  EXPECT_TRUE(info.ok && info.jfif && info.chroma_420);
  EXPECT_EQ(info.width, 320);

  // A poster picked 3 s into a segment that starts at 60 s stands at 63 s of the session.
  TempDir dir;
  ThumbnailPick only_three;
  only_three.focus = MediaTime{3'000'000};
  // A range leaves out its end, so the first stops just short of 3'000'000 and the second begins
  // one microsecond after it. That leaves a single candidate, which makes the result independent
  // of the frames' scores.
  only_three.avoid = {MediaRange{MediaTime{0}, MediaTime{3'000'000}}, MediaRange{MediaTime{3'000'001}, MediaTime{9'000'000}}};
  std::vector<float> progress;
  auto poster_out = poster(segment(derivative_media().hd, 60'000'000, 4'000'000, 30), only_three, dir.path(),
                           [&](float f) { progress.push_back(f); }, nullptr, posix);
  ASSERT_TRUE(poster_out) << poster_out.error().display();
  const auto& picked = std::get<DerivativeOutput::Poster>(poster_out->value).picked;
  // The pick counts time from the start of the segment and the result from the start of the
  // session: 60'000'000 + 3'000'000.
  EXPECT_EQ(picked.at.value, 63'000'000);
  EXPECT_EQ(picked.path, dir.path() / "poster.jpg");
  EXPECT_EQ(picked.size, fs::file_size(picked.path));
  expect_baseline(picked.path, 640, 360);
  EXPECT_FLOAT_EQ(progress.back(), 1.0f);

  // A file without video, and a cancel, write nothing.
  TempDir empty;
  // The poster just written serves as the media file here: it exists and can be opened, but it
  // holds no video. The text names only the outer step that failed, not its cause.
  auto no_video = poster(segment(dir.path() / "poster.jpg", 0, 1, 1), pick, empty.path(), nullptr, nullptr, posix);
  ASSERT_FALSE(no_video);
  EXPECT_EQ(no_video.error().display(), "decoding");
  // The flag is set before the call, so the job has to notice it before it writes anything.
  auto cancelled = poster(segment(derivative_media().hd, 0, 4'000'000, 1), pick, empty.path(), nullptr,
                          std::make_shared<std::atomic<bool>>(true), posix);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().display(), "cancelled");
  EXPECT_TRUE(fs::is_empty(empty.path()));
}

TEST_F(DerivativesRun, PeaksFilesWholeForClipsExtendedForSegments) {
  TempDir dir;
  // This local hides the helper function of the same name. The levels are pixels per second: at
  // 48000 Hz, 100 gives 48000 / 100 = 480 samples a pixel and 1000 gives 48.
  const PeaksSpec spec{{100, 1000}, PeakBits::eight};
  auto clip = peaks(derivative_media().hd, MediaTime{0}, spec, dir.path(), false, nullptr, nullptr, real_ops);
  ASSERT_TRUE(clip) << clip.error().display();
  const auto& files = std::get<DerivativeOutput::Peaks>(clip->value).files;
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].path, dir.path() / "peaks" / "1-100.dat");
  EXPECT_EQ(files[1].path, dir.path() / "peaks" / "1-1000.dat");
  for (std::size_t i = 0; i < 2; ++i) {
    const auto bytes = read_file(files[i].path);
    ASSERT_GE(bytes.size(), 24u);
    EXPECT_EQ(bytes[0], 2);
    EXPECT_EQ(bytes[4], 1);  // eight-bit
    // A name before :: is looked up among namespaces and types only, so this finds the namespace
    // even though peaks is also the function called above.
    auto header = peaks::read_header(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    ASSERT_TRUE(header);
    EXPECT_EQ(header->sample_rate, 48000u);
    EXPECT_EQ(header->samples_per_pixel, i == 0 ? 480u : 48u);
    EXPECT_EQ(header->channels, 1u);
    EXPECT_EQ(header->length, files[i].length);
    EXPECT_EQ(files[i].first_pixel, 0u);
    // After the 24 bytes of header, each pixel takes two values of one byte for the single
    // channel.
    EXPECT_EQ(bytes.size(), 24 + 2 * files[i].length);
  }

  // A segment at 2 s of a session: 200 empty pixels, then its own; the same segment again changes
  // nothing.
  TempDir session;
  // At 100 pixels a second, a start of 2 s puts the first pixel at 200. The reported length counts
  // the empty pixels before it, while the pixels field counts only the segment's own.
  auto seg = peaks(derivative_media().hd, MediaTime{2'000'000}, spec, session.path(), true, nullptr, nullptr, real_ops);
  ASSERT_TRUE(seg) << seg.error().display();
  const auto& seg_files = std::get<DerivativeOutput::Peaks>(seg->value).files;
  EXPECT_EQ(seg_files[0].first_pixel, 200u);
  EXPECT_EQ(seg_files[0].length, 200 + seg_files[0].pixels);
  const auto once = read_file(seg_files[0].path);
  // The 200 empty pixels take 400 zero bytes. What follows must equal the clip's data byte for
  // byte: the start moves the peaks but does not alter them.
  EXPECT_EQ(once.substr(24, 400), std::string(400, '\0'));
  EXPECT_EQ(once.substr(24 + 400), read_file(files[0].path).substr(24));
  // Pixels are placed by the segment's start and not simply appended, so a repeated job leaves the
  // same bytes.
  ASSERT_TRUE(peaks(derivative_media().hd, MediaTime{2'000'000}, spec, session.path(), true, nullptr, nullptr, real_ops));
  EXPECT_EQ(read_file(seg_files[0].path), once);
  // Other bits than the file's: the peaks error, the file unchanged.
  auto mismatch = peaks(derivative_media().hd, MediaTime{6'000'000}, PeaksSpec{{100}, PeakBits::sixteen},
                        session.path(), true, nullptr, nullptr, real_ops);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().display(),
            "waveform file has 48000 Hz / 480 spp / Eight / 1 ch, the new peaks 48000 Hz / 480 spp / Sixteen / 1 ch");
  EXPECT_EQ(read_file(seg_files[0].path), once);
}

}  // namespace
}  // namespace ovist_engine::derivatives::run
