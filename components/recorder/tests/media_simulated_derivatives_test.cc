// The simulated derivatives: segment strips and clip sheets of grey tiles, saw-tooth peaks files
// extended or written new, posters; their names, folders, records and sizes are the real ones, and
// each is whole and named on the disk through the job's file seam before it is reported.
#include "recorder/media/simulated/derivatives.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "engine/derivatives/peaks.h"
#include "media_simulated_support.h"
#include "power_cut_twin.h"
#include "protocol/json.h"
#include "recorder/media/simulated/capture.h"
#include "recorder/media/simulated/jobs.h"

namespace ovist_recorder::testing {
namespace {

namespace media = ovist_recorder::media;
namespace sim = ovist_recorder::media::simulated;
namespace jobs = ovist_protocol::jobs;
namespace lib = ovist_protocol::library;
using media::DerivativeOutput;
using media::DerivativeOutputs;
using ovist_protocol::SegmentSeq;

constexpr std::int64_t kSecondUs = 1'000'000;

// Width and height from a JPEG's baseline frame header.
std::pair<int, int> jpeg_size(const std::string& jpeg) {
  // Starts at 2 to step over the two-byte start marker. The highest byte read below is i + 8, so
  // the bound i + 9 < size keeps the read inside the string, and a string too short for a header
  // never enters the loop.
  for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
    if (static_cast<unsigned char>(jpeg[i]) == 0xFF && static_cast<unsigned char>(jpeg[i + 1]) == 0xC0) {
      const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(jpeg[k]); };
      // In the frame header the marker and a two-byte length come first, then one byte of
      // precision, then height and width, each high byte first. Height precedes width, so the pair
      // is filled from the later bytes: 0x03 0x20 at i + 7 gives 3 * 256 + 32 = 800.
      return {byte(i + 7) << 8 | byte(i + 8), byte(i + 5) << 8 | byte(i + 6)};
    }
  }
  // An empty or unrecognised picture ends here, and {0, 0} matches none of the sizes expected
  // below, so the comparison fails instead of reading past the data.
  return {0, 0};
}

// The picture decoded by ffmpeg as RGB rows.
std::string rgb_of(const std::filesystem::path& jpeg) {
  std::string out;
  // Raw rgb24 has no header and no row padding: pixel (x, y) starts at byte (y * width + x) * 3.
  // If ffmpeg cannot run or decode, its error text is dropped and the result is an empty string,
  // so callers must check the size before indexing.
  const std::string command = "ffmpeg -v error -i '" + jpeg.string() + "' -f rawvideo -pix_fmt rgb24 - 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buf[65536];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  ::pclose(pipe);
  return out;
}

// Reads the lowest and highest sample of one pixel from a peaks file with one channel and 16-bit
// values, hence 4 bytes a pixel: pixel 200 lies 800 bytes after the header. It does not fit 8-bit
// files, and the caller must pass a pixel that the file holds.
std::pair<std::int16_t, std::int16_t> pair_at(const std::string& file, std::uint64_t pixel) {
  const auto at = ovist_engine::derivatives::peaks::kHeaderSize + pixel * 4;
  const auto word = [&](std::size_t k) {
    // The low byte comes first. Both go through unsigned char because a negative char would be
    // sign-extended and overwrite the other byte in the OR. Bytes 0x30 0xF8 give 63536, which as a
    // signed 16-bit value is -2000.
    return static_cast<std::int16_t>(static_cast<unsigned char>(file[k]) | static_cast<unsigned char>(file[k + 1]) << 8);
  };
  return {word(at), word(at + 2)};
}

// Fixture that builds the two kinds of derivative input: a session, whose segments must first be
// put on disk and in the index by seal(), and a clip, which is one placeholder file plus a stated
// duration. Both write below dir_, and folder() is where most tests expect the results.
class SimulatedDerivativesTest : public SimulatedMediaTest {
 protected:
  // A sealed placeholder segment `seq` over [start, start + duration) seconds.
  lib::SegmentInfo seal(ovist_engine::index::SegmentIndex& index, std::uint32_t seq, double start, double duration) {
    // The cast truncates to whole microseconds. The starts used here are multiples of 0.25 s,
    // which a double holds exactly, so nothing is lost: 0.25 * 6 becomes 1,500,000.
    const MediaTime s{static_cast<std::int64_t>(start * kSecondUs)};
    const MediaTime d{static_cast<std::int64_t>(duration * kSecondUs)};
    const auto bytes = sim::segment_bytes(index.session_id(), SegmentSeq{seq}, s, d, 100);
    put(store_->path(ovist_engine::SegmentKey{index.session_id(), SegmentSeq{seq}}), bytes);
    lib::SegmentInfo info{index.session_id(), SegmentSeq{seq}, s, d, ovist_protocol::Bytes{bytes.size()}};
    // EXPECT, not ASSERT: the fatal form returns without a value and does not compile in a
    // function that returns one.
    EXPECT_TRUE(index.seal(info).has_value());
    return info;
  }
  // One tile is taken per second of media. Callers give the tile height alone and the width
  // follows at 16:9, so 90 gives 160. The default grid of 5 by 2 puts ten tiles on a sheet.
  static jobs::FilmstripSpec spec(std::uint32_t tile_height, std::uint32_t columns = 5, std::uint32_t rows = 2,
                                  jobs::FilmstripLevel level = jobs::FilmstripLevel::strip) {
    return jobs::FilmstripSpec{MediaTime{kSecondUs}, tile_height, columns, rows, 80, level};
  }
  std::filesystem::path folder() const { return dir_.path() / "derived"; }
  ovist_runtime::files::PosixFileOps real_ops_;
  media::DerivativeInput session(std::shared_ptr<ovist_engine::index::SegmentIndex> index) {
    return media::DerivativeInput{media::DerivativeInput::Session{std::move(index)}};
  }
  media::DerivativeInput clip(double seconds) {
    put(dir_.path() / "clip.sim", "clip");
    return media::DerivativeInput{media::DerivativeInput::Clip{dir_.path() / "clip.sim", dir_.path() / "thumb.jpg",
                                                                MediaTime{static_cast<std::int64_t>(seconds * kSecondUs)}}};
  }
};

TEST_F(SimulatedDerivativesTest, SegmentStripsWriteOneRowOfTilesAndTheirRecord) {
  auto index = new_index();
  // Quarter-second segments end at 1.75 s and segment 7 starts at 2 s. With uneven lengths and a
  // gap, its start cannot be worked out from its number, so the strip's times have to come from
  // the index.
  for (std::uint32_t seq = 0; seq < 7; ++seq) seal(*index, seq, 0.25 * seq, 0.25);
  seal(*index, 7, 2, 4);
  const jobs::JobSpec filmstrip{
      jobs::JobSpecKinds::Filmstrip{lib::MediaSource{lib::SegmentSource{index->session_id(), SegmentSeq{7}}}, spec(90)}};
  // Through the backend's job runner, on the pool.
  auto made = run(sim::run_job(media::MediaJobs::MakeDerivative{folder(), session(index), filmstrip}, nullptr,
                               &rt_.blocking()));
  ASSERT_TRUE(made) << made.error().text;
  // The result is a variant inside a variant; std::get throws if the job produced another kind of
  // output. The reference points into `made`, which must outlive it.
  const auto& strip = std::get<DerivativeOutputs::SegmentFilmstrip>(std::get<DerivativeOutput>(*made));
  const auto image = folder() / "filmstrip" / "00000007.jpg";
  EXPECT_EQ(strip.path, image);
  // Times are in microseconds. Four seconds at one tile a second give tiles at 2, 3, 4 and 5 s;
  // the end at 6 s gets none.
  EXPECT_EQ(slurp(folder() / "filmstrip" / "00000007.json"),
            "{\"seq\":7,\"range\":{\"start\":2000000,\"end\":6000000},\"file\":\"00000007.jpg\",\"tileWidth\":160,"
            "\"tileHeight\":90,\"tiles\":[2000000,3000000,4000000,5000000]}");
  // The strip is as wide as its own four tiles, 640 pixels, and one row high: the spec's 5 by 2
  // grid does not shape it.
  EXPECT_EQ(jpeg_size(slurp(image)), (std::pair{4 * 160, 90}));

  // A tile height of 180 gives 320 x 180 tiles; a segment without time gives a record alone.
  const lib::SegmentInfo instant{index->session_id(), SegmentSeq{8}, MediaTime{6 * kSecondUs}, MediaTime{0},
                                 ovist_protocol::Bytes{0}};
  // This segment is never sealed into the index: segment_strip is called directly and takes what
  // it needs from the SegmentInfo.
  auto empty = sim::segment_strip(instant, spec(180), folder());
  ASSERT_TRUE(empty) << empty.error().text;
  const auto& none = std::get<DerivativeOutputs::SegmentFilmstrip>(std::get<DerivativeOutput>(*empty));
  EXPECT_EQ(none.path, std::nullopt);
  EXPECT_EQ(none.strip.tile_width, 320u);
  EXPECT_EQ(none.strip.tile_height, 180u);
  EXPECT_EQ(slurp(folder() / "filmstrip" / "00000008.json"),
            "{\"seq\":8,\"range\":{\"start\":6000000,\"end\":6000000},\"file\":null,\"tileWidth\":320,"
            "\"tileHeight\":180,\"tiles\":[]}");
  EXPECT_FALSE(std::filesystem::exists(folder() / "filmstrip" / "00000008.jpg"));

  // Segment 9 was never sealed, so the index cannot supply it, and the job reports an error of
  // kind job. The message is checked at both ends only, as it carries a session id that differs
  // between runs.
  auto gone = sim::write_media(folder(), session(index),
                               jobs::JobSpec{jobs::JobSpecKinds::PickPoster{index->session_id(), SegmentSeq{9}, {}}});
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind, media::MediaError::Kind::job);
  EXPECT_TRUE(gone.error().text.starts_with("derivative failed: segment ")) << gone.error().text;
  EXPECT_TRUE(gone.error().text.ends_with(index->session_id().to_string() + " is no longer available"))
      << gone.error().text;
}

TEST_F(SimulatedDerivativesTest, ClipSheetsFollowTheGridWithIndexFilesInStoryboardForm) {
  const jobs::JobSpec board{jobs::JobSpecKinds::Filmstrip{
      lib::MediaSource{lib::ClipSource{}}, spec(90, 5, 2, jobs::FilmstripLevel::storyboard)}};
  // 23 s at one tile a second are 23 tiles; at ten a sheet they fill two sheets and leave three
  // tiles for the third.
  auto made = sim::write_media(folder(), clip(23), board);
  ASSERT_TRUE(made) << made.error().text;
  const auto& sheets = std::get<DerivativeOutputs::ClipFilmstrip>(std::get<DerivativeOutput>(*made));
  const auto dir = folder() / "storyboard";
  EXPECT_EQ(sheets.index_path, dir / "index.json");
  EXPECT_EQ(sheets.index.sheets, (std::vector<std::string>{"sheet-000.jpg", "sheet-001.jpg", "sheet-002.jpg"}));
  EXPECT_EQ(jpeg_size(slurp(dir / "sheet-000.jpg")), (std::pair{800, 180}));
  // The last sheet is cut down to the cells in use: three tiles in one row, 3 * 160 by 90, with no
  // blank cells or second row.
  EXPECT_EQ(jpeg_size(slurp(dir / "sheet-002.jpg")), (std::pair{480, 90}));
  // Both files are compared with text rebuilt from the returned index, so what is on disk and what
  // the job reports cannot drift apart.
  EXPECT_EQ(slurp(dir / "index.vtt"), jobs::storyboard_vtt(sheets.index));
  EXPECT_EQ(slurp(dir / "index.json"), ovist_protocol::json::to_json(sheets.index));

  // Tile 9 (second row, last column) has tile 1's grey, 0x40.
  const auto rgb = rgb_of(dir / "sheet-000.jpg");
  // Fatal on purpose, since the lookups below index into this string without a check. One channel
  // is enough for a grey picture.
  ASSERT_EQ(rgb.size(), 800u * 180 * 3);
  const auto grey = [&](int x, int y) { return static_cast<unsigned char>(rgb[(y * 800 + x) * 3]); };
  // Samples the middle of a tile, away from its edges, where JPEG blocks could mix neighbours.
  // Column 4, row 1 gives x = 720, y = 135. The tolerance of 3 allows for lossy coding.
  EXPECT_NEAR(grey(4 * 160 + 80, 90 + 45), 0x40, 3);
  EXPECT_NEAR(grey(160 + 80, 45), 0x40, 3);
  EXPECT_NEAR(grey(80, 45), 0x30, 3);
}

TEST_F(SimulatedDerivativesTest, SegmentPeaksExtendOneFileAndClipPeaksWriteOneALevel) {
  auto index = new_index();
  // The first segment starts at 2 s, not 0, so the peaks file has to cover the time before it: 200
  // pixels of lead at 100 a second, then 200 for the segment, 400 in total.
  seal(*index, 0, 2, 2);
  seal(*index, 1, 4, 2);
  const auto peaks_of = [&](std::uint32_t seq) {
    return jobs::JobSpec{jobs::JobSpecKinds::Peaks{lib::MediaSource{lib::SegmentSource{index->session_id(), SegmentSeq{seq}}},
                                                   jobs::PeaksSpec{{100}, jobs::PeakBits::sixteen}}};
  };
  auto first = sim::write_media(folder(), session(index), peaks_of(0));
  ASSERT_TRUE(first) << first.error().text;
  const auto path = folder() / "peaks" / "1-100.dat";
  EXPECT_EQ(std::get<DerivativeOutputs::Peaks>(std::get<DerivativeOutput>(*first)).files,
            (std::vector<media::PeaksOutput>{{"1", 100, path, 200, 200, 400}}));
  const auto bytes = slurp(path);
  // Pixel 199 is the last of the silent lead. The tooth starts at 2000 on pixel 200, stands at
  // 2000 + 49 * 100 = 6900 on pixel 249, and starts again on pixel 250, so it repeats every 50
  // pixels.
  EXPECT_EQ(pair_at(bytes, 199), (std::pair<std::int16_t, std::int16_t>{0, 0}));
  EXPECT_EQ(pair_at(bytes, 200), (std::pair<std::int16_t, std::int16_t>{-2000, 2000}));
  EXPECT_EQ(pair_at(bytes, 249), (std::pair<std::int16_t, std::int16_t>{-6900, 6900}));
  EXPECT_EQ(pair_at(bytes, 250), (std::pair<std::int16_t, std::int16_t>{-2000, 2000}));

  // The next segment adds to the same file, so the length becomes 400 + 200 = 600 and is not the
  // 200 of this segment alone.
  auto second = sim::write_media(folder(), session(index), peaks_of(1));
  ASSERT_TRUE(second) << second.error().text;
  EXPECT_EQ(std::get<DerivativeOutputs::Peaks>(std::get<DerivativeOutput>(*second)).files.at(0).length, 600u);
  auto read = ovist_engine::derivatives::peaks::read_file(real_ops_, path, std::size_t{64} << 20);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->header.length, 600u);
  EXPECT_EQ(read->header.sample_rate, 48'000u);
  // 48,000 samples a second divided by 100 pixels a second.
  EXPECT_EQ(read->header.samples_per_pixel, 480u);

  // Another bit depth does not fit the file: refused, the file unchanged.
  auto eight = jobs::JobSpec{jobs::JobSpecKinds::Peaks{lib::MediaSource{lib::SegmentSource{index->session_id(), SegmentSeq{1}}},
                                                       jobs::PeaksSpec{{100}, jobs::PeakBits::eight}}};
  auto refused = sim::write_media(folder(), session(index), eight);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().text.starts_with("derivative failed: waveform file has ")) << refused.error().text;
  EXPECT_EQ(ovist_engine::derivatives::peaks::read_file(real_ops_, path, std::size_t{64} << 20)->header.length, 600u);

  const jobs::JobSpec clip_peaks{jobs::JobSpecKinds::Peaks{lib::MediaSource{lib::ClipSource{}},
                                                           jobs::PeaksSpec{{100, 1000}, jobs::PeakBits::eight}}};
  // A folder of its own keeps this 8-bit 1-100.dat apart from the 16-bit file of the same name
  // written above.
  auto whole = sim::write_media(dir_.path() / "clip-derived", clip(10), clip_peaks);
  ASSERT_TRUE(whole) << whole.error().text;
  const auto& files = std::get<DerivativeOutputs::Peaks>(std::get<DerivativeOutput>(*whole)).files;
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].path, dir_.path() / "clip-derived" / "peaks" / "1-100.dat");
  EXPECT_EQ(files[1].path, dir_.path() / "clip-derived" / "peaks" / "1-1000.dat");
  EXPECT_EQ(files[0].length, 1000u);
  EXPECT_EQ(files[1].length, 10000u);
  // With 8 bits a pixel takes two bytes, a minimum and a maximum. Ten seconds at 1000 pixels a
  // second are 10,000 pixels, so 20,000 bytes follow the header.
  EXPECT_EQ(slurp(files[1].path).size(), ovist_engine::derivatives::peaks::kHeaderSize + 10000u * 2);
}

TEST_F(SimulatedDerivativesTest, PostersAreFixedGreyPicturesAtTheSegmentStart) {
  auto index = new_index();
  for (std::uint32_t seq = 0; seq < 3; ++seq) seal(*index, seq, 4.0 * seq, 4);
  seal(*index, 3, 60, 4);
  jobs::ThumbnailPick pick;
  // The focus of 3 s matches neither reading of the result below: counted from the session's start
  // it lies in segment 0, and from this segment's start it would be 63 s. The poster stays at 60
  // s.
  pick.focus = MediaTime{3 * kSecondUs};
  auto made = sim::write_media(folder(), session(index),
                               jobs::JobSpec{jobs::JobSpecKinds::PickPoster{index->session_id(), SegmentSeq{3}, pick}});
  ASSERT_TRUE(made) << made.error().text;
  const auto& poster = std::get<DerivativeOutputs::Poster>(std::get<DerivativeOutput>(*made));
  EXPECT_EQ(poster.path, folder() / "poster.jpg");
  EXPECT_EQ(poster.at, MediaTime{60 * kSecondUs});
  EXPECT_EQ(poster.score, 0.0);
  const auto jpeg = slurp(poster.path);
  EXPECT_EQ(poster.size, jpeg.size());
  EXPECT_EQ(jpeg_size(jpeg), (std::pair{480, 270}));
}

// Through the backend with a request's file seam: every strip, sheet, index, poster and thumbnail
// file was renamed into place through it after its temporary file was synced, its folder synced
// after, and every folder it made had its name synced into its parent.
TEST_F(SimulatedDerivativesTest, EveryFileIsSyncedAndNamedThroughTheRequestsFileSeam) {
  namespace pc = power_cut;
  auto& disk = pc::Disk::get();
  // Started before the first job so that the log takes in the folders and files of all four.
  disk.start(dir_.path() / "graves");
  auto files = std::make_shared<pc::PowerCutOps>();
  auto index = new_index();
  seal(*index, 0, 0, 4);
  const lib::MediaSource segment{lib::SegmentSource{index->session_id(), SegmentSeq{0}}};
  const lib::MediaSource whole_clip{lib::ClipSource{ovist_protocol::ClipId::generate()}};
  const std::vector<std::pair<media::DerivativeInput, jobs::JobSpec>> work{
      {session(index), jobs::JobSpec{jobs::JobSpecKinds::Filmstrip{segment, spec(90)}}},
      {clip(10), jobs::JobSpec{jobs::JobSpecKinds::Filmstrip{whole_clip, spec(90, 5, 2, jobs::FilmstripLevel::storyboard)}}},
      {session(index), jobs::JobSpec{jobs::JobSpecKinds::PickPoster{index->session_id(), SegmentSeq{0}, {}}}},
      {clip(10), jobs::JobSpec{jobs::JobSpecKinds::PickThumbnail{whole_clip.get<lib::ClipSource>()->clip_id, {}}}}};
  // Each job ends before the next starts, so their calls do not interleave in the log. The check
  // on the call right before a rename depends on that.
  for (const auto& [input, job] : work) {
    auto made = run(sim::run_job(media::MediaJobs::MakeDerivative{folder(), input, job}, nullptr, &rt_.blocking(), files));
    ASSERT_TRUE(made) << made.error().text;
  }
  const auto calls = disk.calls();
  // Gives the position of the first matching call at or after `from`, or calls.size() when there
  // is none. That is why "found" is written as less than calls.size() below.
  auto at = [&](pc::Call::Kind kind, const std::filesystem::path& path, std::size_t from = 0) {
    for (std::size_t i = from; i < calls.size(); ++i)
      if (calls[i].kind == kind && calls[i].path == pc::key_of(path)) return i;
    return calls.size();
  };
  // The walk over folder() yields neither folder() itself nor the thumbnail, which is written
  // beside the clip, so both are listed by hand.
  std::vector<std::filesystem::path> made{folder(), dir_.path() / "thumb.svg"};
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder())) made.push_back(entry.path());
  // Guards against a walk that finds little and lets the loop pass with almost nothing checked.
  EXPECT_GT(made.size(), 8u);
  for (const auto& path : made) {
    SCOPED_TRACE(path.string());
    if (std::filesystem::is_directory(path)) {
      // The search for the parent's sync starts at the creation: an earlier sync of the parent
      // could not have covered a name that did not exist yet.
      const auto created = at(pc::Call::make_folder, path);
      ASSERT_LT(created, calls.size()) << "made through the seam";
      EXPECT_LT(at(pc::Call::folder_sync, path.parent_path(), created), calls.size()) << "its name synced";
      continue;
    }
    const auto renamed = at(pc::Call::rename, path);
    ASSERT_LT(renamed, calls.size()) << "renamed into place through the seam";
    EXPECT_GT(renamed, 0u);
    // The sync must be the call directly before the rename. Were the name to land first, a power
    // cut could leave a named file with incomplete contents.
    EXPECT_EQ(calls[renamed - 1].kind, pc::Call::file_sync) << "its temporary file synced first";
    // The temporary file's name is left open, but it must be in the target's own folder, which
    // keeps the rename within one file system.
    EXPECT_EQ(std::filesystem::path(calls[renamed - 1].path).parent_path(), path.parent_path());
    EXPECT_LT(at(pc::Call::folder_sync, path.parent_path(), renamed), calls.size()) << "its folder synced after";
  }
}

}  // namespace
}  // namespace ovist_recorder::testing
