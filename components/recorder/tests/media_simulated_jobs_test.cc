// The simulated job runner over placeholder files: cuts join segment bytes, exports copy,
// sequences join pieces, splits slice by media time, thumbnails are SVG pictures; outputs appear
// only whole, and a failed output leaves no part file behind.
#include "recorder/media/simulated/jobs.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "media_simulated_support.h"
#include "recorder/media/simulated/backend.h"
#include "recorder/media/simulated/capture.h"
#include "recorder/media/simulated/pictures.h"

namespace ovist_recorder::testing {
namespace {

namespace media = ovist_recorder::media;
namespace sim = ovist_recorder::media::simulated;
namespace jobs = ovist_protocol::jobs;
using media::JobOutputs;
using media::MediaJobs;
using ovist_protocol::SegmentSeq;
using ovist_protocol::library::MediaRange;

// Being 64-bit, this also widens the products below: the spans are plain int, and int * int would
// overflow from 2148 s on.
constexpr std::int64_t kOneSecond = 1'000'000;

// Fixture that runs each job on the blocking pool and waits for its result, so tests can look at
// files, leases and progress as soon as job() returns. Sources and outputs share dir_ with the
// segment store, which is why directory listings also show "sessions".
class SimulatedJobsTest : public SimulatedMediaTest {
 protected:
  // Seals placeholder segments with these [start, end) spans, in seconds.
  std::shared_ptr<ovist_engine::index::SegmentIndex> index_with(std::vector<std::pair<int, int>> spans) {
    // A span's position in the list becomes its segment number: {{0, 4}, {4, 6}} gives segment 0
    // of 4 s and segment 1 of 2 s. Each segment gets both a file in the store and an entry in the
    // index, since a cut looks up the range in one and reads the bytes from the other.
    auto index = new_index();
    for (std::uint32_t seq = 0; seq < spans.size(); ++seq) {
      const MediaTime start{spans[seq].first * kOneSecond};
      const MediaTime duration{(spans[seq].second - spans[seq].first) * kOneSecond};
      const auto bytes = sim::segment_bytes(index->session_id(), SegmentSeq{seq}, start, duration, 100);
      put(store_->path(ovist_engine::SegmentKey{index->session_id(), SegmentSeq{seq}}), bytes);
      auto sealed = index->seal(ovist_protocol::library::SegmentInfo{index->session_id(), SegmentSeq{seq}, start,
                                                                     duration, ovist_protocol::Bytes{bytes.size()}});
      EXPECT_TRUE(sealed.has_value());
    }
    return index;
  }
  std::string segment_file(const ovist_engine::index::SegmentIndex& index, std::uint32_t seq) {
    return slurp(store_->path(ovist_engine::SegmentKey{index.session_id(), SegmentSeq{seq}}));
  }
  // `progress` may be null, and the reports are then dropped. The reporter keeps the bare pointer,
  // so the vector must live until the job has ended; the callers' local vectors do, as run() hands
  // back the finished result.
  media::MediaResult<media::JobOutput> job(media::MediaJob j, std::vector<float>* progress = nullptr) {
    media::ProgressReporter report = [progress](float f) {
      if (progress) progress->push_back(f);
    };
    return run(sim::run_job(std::move(j), std::move(report), &rt_.blocking()));
  }
  static MediaRange range(std::int64_t start_s, std::int64_t end_s) {
    return MediaRange{MediaTime{start_s * kOneSecond}, MediaTime{end_s * kOneSecond}};
  }
  std::filesystem::path out(const std::string& name) { return dir_.path() / name; }
};

TEST_F(SimulatedJobsTest, SegmentCutsJoinTheCoveringFilesAndReportTheirStartByPrecision) {
  // The range 5 to 9 s touches segments 1 (4 to 6) and 2 (6 to 10). Segment 0 ends at 4 and stays
  // out. Whole files are joined, with no bytes trimmed at either end.
  auto index = index_with({{0, 4}, {4, 6}, {6, 10}});
  const std::string joined = segment_file(*index, 1) + segment_file(*index, 2);
  for (const auto precision : {jobs::CutPrecision::keyframe, jobs::CutPrecision::exact}) {
    SCOPED_TRACE(static_cast<int>(precision));
    std::vector<float> progress;
    // The output is asked for as clip.mp4 but lands as clip.sim. The second pass of the loop
    // writes to the same name, so it also shows that an existing output is replaced.
    auto cut = job(MediaJobs::CutFromSegments{out("clip.mp4"), index, range(5, 9), ovist_protocol::ClipId::generate(),
                                              precision},
                   &progress);
    ASSERT_TRUE(cut) << cut.error().text;
    const auto& c = std::get<JobOutputs::Cut>(*cut);
    EXPECT_EQ(c.path, out("clip.sim"));
    // A keyframe cut reports the start of its first covering segment, 4 s; an exact cut reports
    // the 5 s asked for. The end is 9 s in both cases, although the joined bytes are the same and
    // run to 10 s.
    EXPECT_EQ(c.range, precision == jobs::CutPrecision::keyframe ? range(4, 9) : range(5, 9));
    EXPECT_EQ(c.size, joined.size());
    EXPECT_EQ(slurp(c.path), joined);
    EXPECT_EQ(progress, (std::vector<float>{0.5F, 1.0F}));
  }
  // A listing of the whole folder, not a check for one name, so a leftover temporary file would
  // show up whatever it is called.
  EXPECT_EQ(names_in(dir_.path()), (std::vector<std::string>{"clip.sim", "sessions"}));
  // The segments were leased while being read, and each lease must be given back once the cut is
  // done, or the count would stay above zero.
  EXPECT_EQ(index->lease_count(), 0u);

  // Three covering segments report thirds.
  std::vector<float> thirds;
  ASSERT_TRUE(job(MediaJobs::CutFromSegments{out("all.mp4"), index, range(1, 9), {}, jobs::CutPrecision::keyframe},
                  &thirds));
  // One report follows each segment. The floats are compared exactly, so the job has to arrive at
  // the same values as 1.0F / 3 and 2.0F / 3.
  EXPECT_EQ(thirds, (std::vector<float>{1.0F / 3, 2.0F / 3, 1.0F}));
}

TEST_F(SimulatedJobsTest, RangesTheIndexCannotServeAndMissingFilesFailWithoutAnOutput) {
  auto index = index_with({{0, 2}, {2, 4}});
  // The index ends at 4 s. A range that runs past it is refused outright and not shortened to 3 to
  // 4 s.
  auto later = job(MediaJobs::CutFromSegments{out("x.mp4"), index, range(3, 6), {}, jobs::CutPrecision::exact});
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().kind, media::MediaError::Kind::job);
  EXPECT_EQ(index->lease_count(), 0u);

  // A covering segment whose file went away: nothing is left under the output's names.
  std::filesystem::remove(store_->path(ovist_engine::SegmentKey{index->session_id(), SegmentSeq{1}}));
  // The index still lists segment 1, so the range resolves and segment 0 can be read before the
  // failure. That makes this the case where a partly written output has to be removed and the
  // leases returned on the error path.
  auto gone = job(MediaJobs::CutFromSegments{out("x.mp4"), index, range(0, 4), {}, jobs::CutPrecision::exact});
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().text, "i/o error: No such file or directory (os error 2)");
  EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"sessions"});
  EXPECT_EQ(index->lease_count(), 0u);
}

TEST_F(SimulatedJobsTest, FileCutsAndExportsCopyTheSourceUnderTheirExtension) {
  put(out("source.sim"), "simulated bytes");
  // The whole source is copied whatever the range: 2 s are asked for, yet all 15 bytes arrive. The
  // range only passes through into the report.
  auto cut = job(MediaJobs::CutFromFile{out("source.sim"), MediaTime{0}, range(1, 3), jobs::CutPrecision::exact,
                                        out("clip.mp4")});
  ASSERT_TRUE(cut) << cut.error().text;
  const auto& c = std::get<JobOutputs::Cut>(*cut);
  EXPECT_EQ(c.path, out("clip.sim"));
  EXPECT_EQ(c.range, range(1, 3));
  EXPECT_EQ(c.size, 15u);
  EXPECT_EQ(slurp(c.path), "simulated bytes");

  struct Case {
    jobs::ExportPreset preset;
    const char* name;
  };
  // Only the Gif preset changes the extension; the other three give .mp4 and overwrite the same
  // out.mp4 in turn. The output is passed without an extension, so the name shows what the preset
  // adds.
  for (const auto& [preset, name] : {Case{jobs::ExportPresetKinds::Gif{10, 320}, "out.gif"},
                                     Case{jobs::ExportPresetKinds::FullQuality{}, "out.mp4"},
                                     Case{jobs::ExportPresetKinds::Discord{8}, "out.mp4"},
                                     Case{jobs::ExportPresetKinds::Vertical{}, "out.mp4"}}) {
    jobs::JobSpecKinds::Export spec;
    spec.preset = preset;
    auto exported = job(MediaJobs::MakeExport{out("source.sim"), out("out"), spec, {}, {}});
    ASSERT_TRUE(exported) << exported.error().text;
    const auto& e = std::get<JobOutputs::Export>(*exported);
    EXPECT_EQ(e.path, out(name));
    EXPECT_EQ(e.size, 15u);
    EXPECT_EQ(slurp(e.path), "simulated bytes");
  }
}

TEST_F(SimulatedJobsTest, SequencesJoinTheirPiecesAndAFailedOneRemovesItsPartFile) {
  auto index = index_with({{0, 2}, {2, 4}});
  put(out("tail.sim"), "TAIL");
  // The session piece ends at 3 s, inside segment 1, and that segment still goes in whole. The
  // file piece has no start or end and is taken from first byte to last.
  std::vector<media::ResolvedPiece> pieces{{media::ResolvedPiece::Session{index, MediaTime{0}, MediaTime{3 * kOneSecond}, {}, {}}},
                                           {media::ResolvedPiece::File{out("tail.sim"), std::nullopt, std::nullopt, {}, {}}}};
  std::vector<float> progress;
  // The .part ending of the requested name is replaced by the preset's extension and not kept in
  // front of it.
  auto joined = job(MediaJobs::MakeExportSequence{pieces, out("seq.part"), jobs::ExportPresetKinds::Vertical{}},
                    &progress);
  ASSERT_TRUE(joined) << joined.error().text;
  const auto& e = std::get<JobOutputs::Export>(*joined);
  EXPECT_EQ(e.path, out("seq.mp4"));
  const std::string expected = segment_file(*index, 0) + segment_file(*index, 1) + "TAIL";
  EXPECT_EQ(slurp(e.path), expected);
  EXPECT_EQ(e.size, expected.size());
  // Progress counts pieces, not files: three files are joined here, but there are two reports.
  EXPECT_EQ(progress, (std::vector<float>{0.5F, 1.0F}));

  // The missing piece comes last, so the first two are joined before the job fails. The checks
  // below then cover both the final name and the part file that held those bytes.
  pieces.push_back({media::ResolvedPiece::File{out("missing.sim"), std::nullopt, std::nullopt, {}, {}}});
  auto failed = job(MediaJobs::MakeExportSequence{pieces, out("bad"), jobs::ExportPresetKinds::Gif{10, 320}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, media::MediaError::Kind::io);
  EXPECT_FALSE(std::filesystem::exists(out("bad.gif")));
  EXPECT_FALSE(std::filesystem::exists(out("bad.gif.part")));
}

TEST_F(SimulatedJobsTest, PiecesSliceTheSourceInProportionToMediaTime) {
  std::string source(1000, 'x');
  // The pattern repeats every 26 bytes, so the slices start on different letters: offset 0 on 'a',
  // 200 on 's' and 600 on 'c'. A shifted or swapped slice cannot match.
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<char>('a' + i % 26);
  put(out("clip.sim"), source);
  // The first piece lasts 2 s and the later ones 4 s. 1000 bytes over 10 s are 100 a second, so
  // the borders at 2 and 6 s fall on bytes 200 and 600.
  auto split = job(MediaJobs::MakePieces{out("clip.sim"), out("pieces/a"), MediaTime{0}, MediaTime{10 * kOneSecond},
                                         MediaTime{2 * kOneSecond}, MediaTime{4 * kOneSecond}});
  ASSERT_TRUE(split) << split.error().text;
  const auto& pieces = std::get<JobOutputs::Pieces>(*split).pieces;
  const auto folder = out("pieces/a");
  EXPECT_EQ(pieces, (std::vector<JobOutputs::Piece>{{folder / "piece-0000.sim", range(0, 2), 200},
                                                    {folder / "piece-0001.sim", range(2, 6), 400},
                                                    {folder / "piece-0002.sim", range(6, 10), 400}}));
  EXPECT_EQ(slurp(folder / "piece-0000.sim"), source.substr(0, 200));
  EXPECT_EQ(slurp(folder / "piece-0001.sim"), source.substr(200, 400));
  EXPECT_EQ(slurp(folder / "piece-0002.sim"), source.substr(600, 400));

  // These are bare microseconds: start and end are equal, so there is no duration to share the
  // bytes over. That counts as success with an empty list, not as an error.
  auto empty = job(MediaJobs::MakePieces{out("clip.sim"), out("pieces/b"), MediaTime{5}, MediaTime{5}, MediaTime{1},
                                         MediaTime{1}});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(std::get<JobOutputs::Pieces>(*empty).pieces.empty());

  // Zero as the first length and a negative later length are each refused, with the other one
  // valid. The check comes before any writing, so the output folder is not even created.
  for (const auto& [first, later] : {std::pair{0, 4}, std::pair{2, -1}}) {
    auto refused = job(MediaJobs::MakePieces{out("clip.sim"), out("pieces/c"), MediaTime{0}, MediaTime{10 * kOneSecond},
                                             MediaTime{first * kOneSecond}, MediaTime{later * kOneSecond}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, "job input is invalid: piece lengths must be positive");
    EXPECT_FALSE(std::filesystem::exists(out("pieces/c")));
  }
}

TEST_F(SimulatedJobsTest, ThumbnailsAreSvgPicturesNamingTheirTime) {
  put(out("clip.sim"), "x");
  auto made = job(MediaJobs::MakeThumbnail{out("clip.sim"), out("thumb.jpg"), {}, MediaTime{2'300'000}});
  ASSERT_TRUE(made) << made.error().text;
  EXPECT_EQ(std::get<JobOutputs::Thumbnail>(*made).path, out("thumb.svg"));
  // The bytes C2 B7 are the middle dot in UTF-8. The space after \xB7 also ends the escape; a
  // digit directly behind it would be read as part of the number.
  EXPECT_EQ(slurp(out("thumb.svg")),
            "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"320\" height=\"180\" viewBox=\"0 0 320 180\">"
            "<rect width=\"320\" height=\"180\" fill=\"#0F1011\"/><text x=\"160\" y=\"96\" fill=\"#8A8F98\" "
            "font-family=\"Inter, sans-serif\" font-size=\"14\" text-anchor=\"middle\">Simulated \xC2\xB7 2.3 s</text>"
            "</svg>");

  auto missing = job(MediaJobs::MakeThumbnail{out("gone.sim"), out("t2"), {}, MediaTime{0}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "job input is invalid: thumbnail source " + out("gone.sim").string() + " does not exist");

  // A picked thumbnail of a 10 s clip without a focus shows its middle.
  jobs::JobSpec pick{jobs::JobSpecKinds::PickThumbnail{}};
  // The file holds a single byte, so the 10 s can only come from the input's duration; half of
  // that is the 5.0 s shown. The picture goes to the path named in the input, with .svg for .jpg,
  // and not into the "derived" folder.
  media::DerivativeInput clip{media::DerivativeInput::Clip{out("clip.sim"), out("picked.jpg"), MediaTime{10 * kOneSecond}}};
  auto picked = job(MediaJobs::MakeDerivative{out("derived"), clip, pick});
  ASSERT_TRUE(picked) << picked.error().text;
  EXPECT_EQ(std::get<JobOutputs::Thumbnail>(*picked).path, out("picked.svg"));
  EXPECT_NE(slurp(out("picked.svg")).find(">Simulated \xC2\xB7 5.0 s<"), std::string::npos);
}

TEST_F(SimulatedJobsTest, DerivativeSpecsMustFitTheirInput) {
  put(out("clip.sim"), "x");
  media::DerivativeInput clip{media::DerivativeInput::Clip{out("clip.sim"), out("t.jpg"), MediaTime{kOneSecond}}};
  media::DerivativeInput session{media::DerivativeInput::Session{new_index()}};
  const jobs::JobSpec poster{jobs::JobSpecKinds::PickPoster{}};
  const jobs::JobSpec pick{jobs::JobSpecKinds::PickThumbnail{}};
  const jobs::JobSpec cut{jobs::JobSpecKinds::Cut{}};
  // A poster needs a session, a picked thumbnail needs a clip, and a cut is no derivative at all.
  // The clip's file exists, so a missing source cannot be the reason for the refusal.
  for (const auto& [input, spec] : {std::pair{clip, poster}, std::pair{session, pick}, std::pair{clip, cut}}) {
    auto refused = job(MediaJobs::MakeDerivative{out("d"), input, spec});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, "job input is invalid: derivative spec does not match its input");
  }
  media::DerivativeInput gone{media::DerivativeInput::Clip{out("gone.sim"), out("t.jpg"), MediaTime{kOneSecond}}};
  // Here the spec fits the input and the run gets as far as the file. The message differs from the
  // one MakeThumbnail gives for a missing source.
  auto missing = job(MediaJobs::MakeDerivative{out("d"), gone, pick});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "media pipeline error: cannot open " + out("gone.sim").string());
}

TEST(SimulatedPictures, TileGreysRepeatEveryEightTiles) {
  // The grey is 0x30 plus 0x10 for each step of the index modulo 8: tile 7 gives 0x30 + 0x70 =
  // 0xA0, and tile 9 counts as tile 1.
  EXPECT_EQ(sim::tile_grey(0), 0x30);
  EXPECT_EQ(sim::tile_grey(1), 0x40);
  EXPECT_EQ(sim::tile_grey(7), 0xA0);
  EXPECT_EQ(sim::tile_grey(9), sim::tile_grey(1));
}

TEST_F(SimulatedJobsTest, TheBackendLogsEachJobAndRefusesARequestWithoutOne) {
  auto backend = std::make_shared<sim::SimulatedBackend>(1.0, &rt_.blocking());
  put(out("source.sim"), "abc");
  media::JobRequest request;
  request.job = MediaJobs::CutFromFile{out("source.sim"), MediaTime{0}, range(0, 1), jobs::CutPrecision::exact,
                                       out("c.mp4")};
  auto done = run(backend->run_job(std::move(request), [](float) {}));
  ASSERT_TRUE(done) << done.error().text;
  {
    // The log is read under the state's mutex because jobs run on other threads. The inner block
    // releases the lock before the next run_job call, which works on the same backend.
    std::lock_guard lk(backend->state()->m);
    ASSERT_EQ(backend->state()->job_log.size(), 1u);
    EXPECT_TRUE(backend->state()->job_log[0].starts_with("CutFromFile ")) << backend->state()->job_log[0];
  }
  // A default JobRequest carries no job. The refusal arrives as an ordinary error result of kind
  // invalid_input, not as an exception.
  auto none = run(backend->run_job(media::JobRequest{}, [](float) {}));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, media::MediaError::Kind::invalid_input);
}

}  // namespace
}  // namespace ovist_recorder::testing
