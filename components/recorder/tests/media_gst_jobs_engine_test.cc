// The GStreamer backend's jobs over the engine's builders, on real 2 s MP4 segments made by
// GStreamer: thumbnails, exports, filmstrips, peaks, picked thumbnails and posters, the
// derivative source check, segment copies of a store without files, and pieces of a file.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <string>

#include "engine/index.h"
#include "engine/mp4/read.h"
#include "engine/mp4/write.h"
#include "engine/store.h"
#include "gst_footage.h"
#include "recorder/media/gst/engine_calls.h"
#include "recorder/media/gst/pieces.h"
#include "recorder/media/gst/run_engine_job.h"

namespace ovist_recorder::testing {
namespace {

namespace fs = std::filesystem;
namespace jobs = ovist_protocol::jobs;
namespace lib = ovist_protocol::library;
namespace gst = media::gst;
using ovist_protocol::MediaTime;
using ovist_protocol::SegmentSeq;

// The folder store's segments without their paths, as a store that keeps them elsewhere.
class PathlessStore final : public ovist_engine::store::SegmentStore {
 public:
  // Reads, sizes, removal and sync all go to the folder store, which is shared with the fixture,
  // so both stores show the same bytes.
  explicit PathlessStore(std::shared_ptr<ovist_engine::store::FolderSegmentStore> inner) : inner_(std::move(inner)) {}
  ovist_engine::store::StoreResult<std::uint64_t> size(const ovist_engine::SegmentKey& key) const override {
    return inner_->size(key);
  }
  ovist_engine::store::StoreResult<std::string> read_range(const ovist_engine::SegmentKey& key, std::uint64_t start,
                                                           std::uint64_t end) const override {
    return inner_->read_range(key, start, end);
  }
  ovist_engine::store::StoreResult<void> remove(const ovist_engine::SegmentKey& key) const override {
    return inner_->remove(key);
  }
  // The empty path is the signal that no file can be opened directly, which pushes a job onto its
  // copying route through the store's reads.
  fs::path path(const ovist_engine::SegmentKey&) const override { return {}; }
  ovist_engine::store::StoreResult<void> sync(const ovist_engine::SegmentKey& key) const override {
    return inner_->sync(key);
  }

 private:
  std::shared_ptr<ovist_engine::store::FolderSegmentStore> inner_;
};

// 6 s of 320x240 30 fps h264 (keyframe each second) with a 440 Hz tone, as three sealed 2 s segments.
class GstEngineJobsTest : public ::testing::Test {
 protected:
  // The segments are made once; each test reads its own copy.
  static void SetUpTestSuite() {
    // The random suffix keeps test processes running at the same time out of each other's folders.
    std::random_device rd;
    made_ = fs::temp_directory_path() / ("halvane-gst-engine-segments-" + std::to_string(rd()));
    FootageShape shape;
    shape.video = "pattern=ball";
    shape.audio = "freq=440";
    // The result is kept rather than asserted here, so that SetUp can fail each test with a
    // message naming the tool.
    made_ok_ = make_segments(made_, 3, shape);
  }
  static void TearDownTestSuite() {
    // The error_code overload does not throw, so a folder that cannot be removed does not fail the
    // suite.
    std::error_code ec;
    fs::remove_all(made_, ec);
  }

  void SetUp() override {
    // A fatal failure here skips the test body but still runs TearDown, which copes with a null
    // index and an empty root.
    ASSERT_TRUE(made_ok_) << "gst-launch-1.0 did not make the segments";
    std::random_device rd;
    root_ = fs::temp_directory_path() / ("halvane-gst-engine-jobs-" + std::to_string(rd()));
    session_ = ovist_protocol::SessionId::generate();
    const auto dir = ovist_engine::store::session_dir(root_, session_);
    fs::create_directories(dir);
    // The target folder already exists, so the contents of made_ land directly in it, not in a
    // subfolder. Their names must be the ones segment_file gives, which make_index checks.
    fs::copy(made_, dir, fs::copy_options::recursive);
    folder_store_ = std::make_shared<ovist_engine::store::FolderSegmentStore>(root_);
    index_ = make_index(folder_store_);
  }
  void TearDown() override {
    // The index goes first, so this reference to it is dropped before its files are deleted.
    index_.reset();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // Seals sequence numbers 0 to 2 at 0, 2 and 4 s, each 2 s long. Sizes are read from the files
  // under root_ whichever store is passed, so an index over the pathless store describes the same
  // segments as the fixture's own.
  std::shared_ptr<ovist_engine::index::SegmentIndex> make_index(std::shared_ptr<ovist_engine::store::SegmentStore> store) {
    ovist_engine::index::IndexState state;
    state.session_id = session_;
    auto index = ovist_engine::index::SegmentIndex::new_shared(std::move(state), std::move(store), std::nullopt);
    for (std::uint32_t seq = 0; seq < 3; ++seq) {
      const auto file = ovist_engine::store::segment_file(root_, {session_, SegmentSeq{seq}});
      EXPECT_TRUE(fs::exists(file)) << file;
      lib::SegmentInfo info{session_, SegmentSeq{seq}, sec(2.0 * seq), sec(2.0),
                            ovist_protocol::Bytes{fs::file_size(file)}};
      EXPECT_TRUE(index->seal(info));
    }
    return index;
  }

  static media::JobRequest request(media::MediaJob job) {
    media::JobRequest r;
    r.job = std::move(job);
    return r;
  }
  // Nothing keeps a handle to set this flag, so jobs started with it run to their end or fail by
  // themselves.
  static gst::CancelFlag flag() { return std::make_shared<std::atomic<bool>>(false); }
  // Runs one job through the same entry point for every kind and returns its result directly.
  // `progress` is optional; when given, each reported fraction is appended in the order it
  // arrives, and the vector must outlive the call.
  media::MediaResult<media::JobOutput> job(media::MediaJob j, std::vector<float>* progress = nullptr) {
    media::ProgressReporter report = [progress](float f) {
      if (progress) progress->push_back(f);
    };
    return gst::run_job(request(std::move(j)), report, flag(), gst::engine_calls());
  }
  // A clip of the whole 6 s, cut from the segments.
  fs::path clip() {
    // The destination has no extension; the job adds .mp4, which is why the returned path differs
    // from the one passed in. The range covers all three segments, so the cut also joins them.
    media::MediaJobs::CutFromSegments cut{root_ / "clips" / "c", index_, lib::MediaRange{sec(0), sec(6)},
                                          ovist_protocol::ClipId::generate(), jobs::CutPrecision::keyframe};
    // A failed cut is recorded without stopping the caller, which still gets the path. The error
    // is read only on failure, because gtest evaluates the streamed message only then; the other
    // checks here rely on that too.
    auto made = job(cut);
    EXPECT_TRUE(made) << made.error().display();
    return root_ / "clips" / "c.mp4";
  }
  // A null index means the fixture's own; the pathless test passes its own instead. All session
  // jobs write under the same derivatives folder.
  media::MediaJobs::MakeDerivative session_job(jobs::JobSpec spec,
                                               std::shared_ptr<ovist_engine::index::SegmentIndex> index = nullptr) {
    return media::MediaJobs::MakeDerivative{root_ / "derivatives",
                                            media::DerivativeInput{media::DerivativeInput::Session{index ? index : index_}},
                                            std::move(spec)};
  }
  // Returns ffprobe's raw output, with fields joined by commas and a newline per stream. p=0
  // leaves out the section names, so a picture reads as "mjpeg,320,240\n".
  std::string probe(const fs::path& file, const std::string& entries) {
    return run("ffprobe -v error -show_entries " + entries + " -of csv=p=0 '" + file.string() + "'");
  }

  static inline fs::path made_;
  // Stays false until SetUpTestSuite has succeeded, so a suite setup that stops early also fails
  // the tests.
  static inline bool made_ok_ = false;
  fs::path root_;
  ovist_protocol::SessionId session_;
  std::shared_ptr<ovist_engine::store::FolderSegmentStore> folder_store_;
  std::shared_ptr<ovist_engine::index::SegmentIndex> index_;
};

// One tile a second, in microseconds. A 2 s segment therefore gives two tiles and the 6 s clip
// six, and at 90 high a 320x240 picture becomes 90 * 320 / 240 = 120 wide.
jobs::FilmstripSpec strip_spec(std::uint32_t tile_height = 90) {
  return jobs::FilmstripSpec{MediaTime{1'000'000}, tile_height, 5, 2, 80, jobs::FilmstripLevel::strip};
}

TEST_F(GstEngineJobsTest, ThumbnailsAndExportsRunOnTheTranscodingEngine) {
  const auto source = clip();
  auto thumb = job(media::MediaJobs::MakeThumbnail{source, root_ / "thumbs" / "t", ovist_protocol::ClipId::generate(),
                                                   sec(1.5)});
  ASSERT_TRUE(thumb) << thumb.error().display();
  const auto thumb_path = std::get<media::JobOutputs::Thumbnail>(*thumb).path;
  EXPECT_EQ(thumb_path, root_ / "thumbs" / "t.jpg");
  // The thumbnail keeps the clip's full picture size; nothing scales it down.
  EXPECT_EQ(probe(thumb_path, "stream=codec_name,width,height"), "mjpeg,320,240\n");

  jobs::JobSpecKinds::Export spec{ovist_protocol::ClipId::generate(),
                                  jobs::ExportPreset(jobs::ExportPresetKinds::FullQuality{}), {}, std::nullopt};
  std::vector<float> reports;
  auto exported = job(media::MediaJobs::MakeExport{source, root_ / "exports" / "e", spec, {}, {}}, &reports);
  ASSERT_TRUE(exported) << exported.error().display();
  const auto& file = std::get<media::JobOutputs::Export>(*exported);
  EXPECT_EQ(file.path, root_ / "exports" / "e.mp4");
  EXPECT_EQ(file.size, fs::file_size(file.path));
  // There is one line per stream, so the first six characters are the whole first line: the video
  // stream must come first.
  EXPECT_EQ(probe(file.path, "stream=codec_type").substr(0, 6), "video\n");
  // Encoded streams need not end exactly on 6 s, hence the tolerance.
  EXPECT_NEAR(std::stod(probe(file.path, "format=duration")), 6.0, 0.2);
  // Only the range of the reports is checked here, not their order or number.
  for (float p : reports) EXPECT_TRUE(p >= 0.0F && p <= 1.0F) << p;

  // A missing source is the engine's failure, not a crash.
  auto gone = job(media::MediaJobs::MakeExport{root_ / "none.mp4", root_ / "exports" / "g", spec, {}, {}});
  ASSERT_FALSE(gone);
  // The kind and the text prefix are both checked, so the failure must come from the transcoding
  // step.
  EXPECT_EQ(gone.error().kind, media::MediaError::Kind::job);
  EXPECT_TRUE(gone.error().display().starts_with("transcode failed")) << gone.error().display();
}

// Under umask 0 every folder and file the jobs make is footage's, this user's alone, while an
// export keeps the mode the user shares it with.
TEST_F(GstEngineJobsTest, WhatTheJobsWriteIsThisUsersAloneButTheExport) {
  // With nothing masked, the modes seen are exactly those the jobs ask for. A stricter umask would
  // hide a job that asks for too much.
  const mode_t umask_before = ::umask(0);
  // The umask belongs to the whole process, and a failed ASSERT returns early, so a destructor
  // puts it back on every way out of the test.
  struct RestoreUmask {
    mode_t mask;
    ~RestoreUmask() { ::umask(mask); }
  } restore{umask_before};
  // Keeps the setuid, setgid and sticky bits as well, so those must be clear for a comparison to
  // hold.
  auto mode = [](const fs::path& p) { return static_cast<unsigned>(fs::status(p).permissions()) & 07777; };
  const auto source = clip();
  EXPECT_EQ(mode(source), 0600u);
  EXPECT_EQ(mode(root_ / "clips"), 0700u);
  auto thumb = job(media::MediaJobs::MakeThumbnail{source, root_ / "thumbs" / "t", ovist_protocol::ClipId::generate(),
                                                   sec(1.5)});
  ASSERT_TRUE(thumb) << thumb.error().display();
  EXPECT_EQ(mode(std::get<media::JobOutputs::Thumbnail>(*thumb).path), 0600u);
  EXPECT_EQ(mode(root_ / "thumbs"), 0700u);
  // The filmstrip and the peaks after it only fill the derivatives folder for the walk below;
  // their contents are checked in other tests.
  ASSERT_TRUE(job(session_job(jobs::JobSpec(jobs::JobSpecKinds::Filmstrip{
      lib::MediaSource{lib::SegmentSource{session_, SegmentSeq{1}}}, strip_spec()}))));
  const jobs::PeaksSpec levels{{100}, jobs::PeakBits::eight};
  ASSERT_TRUE(job(session_job(jobs::JobSpec(
      jobs::JobSpecKinds::Peaks{lib::MediaSource{lib::SegmentSource{session_, SegmentSeq{1}}}, levels}))));
  std::size_t seen = 0;
  for (const auto& e : fs::recursive_directory_iterator(root_ / "derivatives")) {
    EXPECT_EQ(mode(e.path()), e.is_directory() ? 0700u : 0600u) << e.path();
    ++seen;
  }
  // Stops the loop from passing on too little: the filmstrip folder, its picture and its JSON file
  // make three entries, and the peaks add at least one more.
  EXPECT_GE(seen, 4u);

  // The exports folder is the recorder's to make, with an export's modes.
  fs::create_directories(root_ / "exports");
  // Set explicitly because under umask 0 the folder would have been created open to everyone.
  fs::permissions(root_ / "exports", fs::perms(0755));
  jobs::JobSpecKinds::Export spec{ovist_protocol::ClipId::generate(),
                                  jobs::ExportPreset(jobs::ExportPresetKinds::FullQuality{}), {}, std::nullopt};
  auto exported = job(media::MediaJobs::MakeExport{source, root_ / "exports" / "e", spec, {}, {}});
  ASSERT_TRUE(exported) << exported.error().display();
  // Readable by group and others, unlike the 0600 of the clip and the thumbnail.
  EXPECT_EQ(mode(std::get<media::JobOutputs::Export>(*exported).path), 0644u);
}

TEST_F(GstEngineJobsTest, SegmentDerivativesWriteTheirFilesAndReleaseTheirLeases) {
  // Segment 1 covers 2 to 4 s of the session, and the results are in session time: the tiles stand
  // at 2 and 3 s, not at 0 and 1.
  auto strip = job(session_job(jobs::JobSpec(jobs::JobSpecKinds::Filmstrip{
      lib::MediaSource{lib::SegmentSource{session_, SegmentSeq{1}}}, strip_spec()})));
  ASSERT_TRUE(strip) << strip.error().display();
  const auto& made = std::get<media::DerivativeOutputs::SegmentFilmstrip>(std::get<media::DerivativeOutput>(*strip));
  EXPECT_EQ(made.strip.seq, SegmentSeq{1});
  EXPECT_EQ(made.strip.range, (lib::MediaRange{sec(2), sec(4)}));
  EXPECT_EQ(made.strip.tile_width, 120u);
  EXPECT_EQ(made.strip.tiles, (std::vector<MediaTime>{sec(2), sec(3)}));
  // Both files are named by the segment's sequence number, so strips of different segments can
  // share the folder.
  EXPECT_TRUE(fs::exists(root_ / "derivatives" / "filmstrip" / "00000001.jpg"));
  EXPECT_TRUE(fs::exists(root_ / "derivatives" / "filmstrip" / "00000001.json"));

  auto poster = job(session_job(jobs::JobSpec(jobs::JobSpecKinds::PickPoster{session_, SegmentSeq{2}, {}})));
  ASSERT_TRUE(poster) << poster.error().display();
  const auto& picked = std::get<media::DerivativeOutputs::Poster>(std::get<media::DerivativeOutput>(*poster));
  EXPECT_EQ(picked.path, root_ / "derivatives" / "poster.jpg");
  // Segment 2 runs from 4 s up to but not including 6 s, so the picked moment is in session time
  // as well.
  EXPECT_GE(picked.at.value, sec(4).value);
  EXPECT_LT(picked.at.value, sec(6).value);
  EXPECT_EQ(picked.size, fs::file_size(picked.path));
  // Both jobs have returned by now, so a count above zero means one of them kept its lease.
  EXPECT_EQ(index_->lease_count(), 0u);

  // A store without files: the segment is copied beside the derivatives and removed after.
  auto pathless = make_index(std::make_shared<PathlessStore>(folder_store_));
  const jobs::PeaksSpec levels{{100}, jobs::PeakBits::eight};
  auto peaks = job(session_job(jobs::JobSpec(jobs::JobSpecKinds::Peaks{
                                   lib::MediaSource{lib::SegmentSource{session_, SegmentSeq{1}}}, levels}),
                               pathless));
  ASSERT_TRUE(peaks) << peaks.error().display();
  const auto& files = std::get<media::DerivativeOutputs::Peaks>(std::get<media::DerivativeOutput>(*peaks)).files;
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].pixels_per_second, 100u);
  // Pixels count from the start of the session: 2 s at 100 pixels a second makes 200 the first
  // pixel of segment 1.
  EXPECT_EQ(files[0].first_pixel, 200u);
  EXPECT_TRUE(fs::exists(files[0].path));
  // The temporary copy is a hidden file named by the sequence number, and it must be gone once the
  // job has succeeded.
  EXPECT_FALSE(fs::exists(root_ / "derivatives" / ".segment-00000001.mp4"));
  EXPECT_EQ(pathless->lease_count(), 0u);
}

TEST_F(GstEngineJobsTest, APickedThumbnailIsAThumbnailOutputWrittenBeforeItsLastProgress) {
  const auto source = clip();
  // The clip input carries its own thumbnail destination. The .part extension is replaced by .jpg
  // rather than kept in front of it, as the expected path shows.
  media::MediaJobs::MakeDerivative pick{
      root_ / "derivatives",
      media::DerivativeInput{media::DerivativeInput::Clip{source, root_ / "thumbs" / "picked.part", sec(6)}},
      jobs::JobSpec(jobs::JobSpecKinds::PickThumbnail{ovist_protocol::ClipId::generate(), {}})};
  std::vector<float> reports;
  // The answer is a plain Thumbnail output, not a DerivativeOutput, although the request was a
  // derivative job.
  auto picked = job(pick, &reports);
  ASSERT_TRUE(picked) << picked.error().display();
  const auto path = std::get<media::JobOutputs::Thumbnail>(*picked).path;
  EXPECT_EQ(path, root_ / "thumbs" / "picked.jpg");
  EXPECT_EQ(probe(path, "stream=codec_name").substr(0, 5), "mjpeg");
  ASSERT_FALSE(reports.empty());
  // The last report must be exactly 1; an exact comparison works because 1.0F has an exact binary
  // form.
  EXPECT_EQ(reports.back(), 1.0F);

  // A clip's storyboard over the same file: sheets, index.vtt and index.json.
  media::MediaJobs::MakeDerivative board{
      root_ / "derivatives",
      media::DerivativeInput{media::DerivativeInput::Clip{source, root_ / "thumbs" / "t", sec(6)}},
      jobs::JobSpec(jobs::JobSpecKinds::Filmstrip{lib::MediaSource{lib::ClipSource{}}, strip_spec()})};
  auto sheets = job(board);
  ASSERT_TRUE(sheets) << sheets.error().display();
  const auto& index = std::get<media::DerivativeOutputs::ClipFilmstrip>(std::get<media::DerivativeOutput>(*sheets));
  EXPECT_EQ(index.index_path, root_ / "derivatives" / "filmstrip" / "index.json");
  // Sheets of a clip are numbered from 000, while a segment's strip takes its sequence number.
  EXPECT_TRUE(fs::exists(root_ / "derivatives" / "filmstrip" / "sheet-000.jpg"));
  EXPECT_TRUE(fs::exists(root_ / "derivatives" / "filmstrip" / "index.vtt"));
}

TEST_F(GstEngineJobsTest, TheSourceCheckAndTheSpecCheckFailBeforeAnyMediaWork) {
  // A freshly made id that the index does not belong to, for the first case.
  const auto other = ovist_protocol::SessionId::generate();
  const auto clip_id = ovist_protocol::ClipId::generate();
  const auto gone = root_ / "clips" / "gone.mp4";
  // `text` is the start of the expected message, not all of it.
  struct Case {
    media::MediaJobs::MakeDerivative job;
    std::string text;
  };
  // In order: another session's segment, a clip file that does not exist, an interval 1
  // microsecond short of the 40 ms minimum, and segment 9 of an index that holds only 0 to 2.
  const std::vector<Case> cases{
      {session_job(jobs::JobSpec(jobs::JobSpecKinds::Filmstrip{
           lib::MediaSource{lib::SegmentSource{other, SegmentSeq{0}}}, strip_spec()})),
       "derivative failed: session " + other.to_string() + " is not available here"},
      {media::MediaJobs::MakeDerivative{
           root_ / "derivatives", media::DerivativeInput{media::DerivativeInput::Clip{gone, root_ / "t", sec(2)}},
           jobs::JobSpec(jobs::JobSpecKinds::Peaks{lib::MediaSource{lib::ClipSource{clip_id}}, {{100}, {}}})},
       "derivative failed: i/o on " + gone.string() + ": "},
      {session_job(jobs::JobSpec(jobs::JobSpecKinds::Filmstrip{
           lib::MediaSource{lib::SegmentSource{session_, SegmentSeq{0}}},
           jobs::FilmstripSpec{MediaTime{39'999}, 90, 5, 2, 80, jobs::FilmstripLevel::strip}})),
       "derivative failed: invalid derivative spec: filmstrip interval must be at least 40 ms"},
      {session_job(jobs::JobSpec(jobs::JobSpecKinds::PickPoster{session_, SegmentSeq{9}, {}})),
       "derivative failed: segment "},
  };
  for (const auto& c : cases) {
    auto failed = job(c.job);
    ASSERT_FALSE(failed) << c.text;
    // Only the beginning is compared, since the rest can hold the system's own wording, as after
    // the missing file's path.
    EXPECT_TRUE(failed.error().display().starts_with(c.text)) << failed.error().display();
    // No filmstrip folder may appear, so a refused job must fail before it creates its output.
    EXPECT_FALSE(fs::exists(root_ / "derivatives" / "filmstrip")) << c.text;
  }
  // Refusals must not leave leases behind either, including the one for a segment the index does
  // not hold.
  EXPECT_EQ(index_->lease_count(), 0u);
}

// The clip's own pictures and sound behind a moov written anew after `change`, one chunk a track:
// a file of real media whose times or offsets a crafted file could give. With `offset_past`, the
// first video sample's bytes start 4 bytes before the last offset 64 bits hold.
std::string rewritten(const fs::path& clip, const std::function<void(ovist_engine::mp4::OutputMovie&)>& change,
                      bool offset_past = false) {
  namespace mp4 = ovist_engine::mp4;
  // Gives the parsed tracks with each sample's absolute offset in the clip, used below to fetch
  // its bytes.
  auto movie = mp4::read_file(mp4::FileSource(clip));
  EXPECT_TRUE(movie) << movie.error().display();
  std::ifstream in(clip, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  mp4::OutputMovie out{{}, movie->timescale};
  std::string payload;
  for (const auto& t : movie->tracks) {
    // Each track's single chunk starts where the payload ends so far, so chunk offsets count from
    // the start of the payload and not of the file. The track starts without an edit list, and
    // `change` may add one.
    mp4::OutputTrack track{t.entries, {}, {mp4::Chunk{payload.size(), 0, 0}}, {}, t.header};
    for (const auto& s : t.samples) {
      // An output sample has no offset of its own. Its place follows from the chunk's start and
      // the sizes before it, so bytes and samples must be appended in the same order.
      track.samples.push_back(mp4::OutputSample{s.duration, s.composition_offset, s.size, s.entry_index, s.sync});
      payload += bytes.substr(s.offset, s.size);
      ++track.chunks[0].sample_count;
    }
    out.tracks.push_back(std::move(track));
  }
  // Runs after the media bytes are gathered and before the header is built, so it alters only what
  // the header says and never the pictures or sound.
  change(out);
  auto header = mp4::file_header(movie->ftyp, out, payload.size());
  // The header is built twice because its length is needed first. Offsets are relative to the
  // payload, so that length is subtracted, along with 4, from the largest 64-bit value.
  if (offset_past) {
    for (auto& t : out.tracks)
      if (t.header.kind == mp4::HandlerKind::Video) t.chunks[0].offset = std::numeric_limits<std::uint64_t>::max() - header->size() - 4;
    header = mp4::file_header(movie->ftyp, out, payload.size());
  }
  EXPECT_TRUE(header) << header.error().display();
  return *header + payload;
}

// Clips whose times or sizes sit at the limits, through the jobs the recorder runs on a clip: each
// ends at once in a refusal that says why, and writes nothing. (The simulated backend draws its
// derivatives without reading the file, so this is the GStreamer backend's runner.)
TEST_F(GstEngineJobsTest, ClipsWithTimesAndSizesAtTheLimitsAreRefusedAtOnce) {
  namespace mp4 = ovist_engine::mp4;
  const auto source = clip();
  constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();
  // Returns a reference, so callers change the movie in place. Without a video track it falls back
  // to the first, and at() throws if there is none.
  auto video = [](mp4::OutputMovie& m) -> mp4::OutputTrack& {
    for (auto& t : m.tracks)
      if (t.header.kind == mp4::HandlerKind::Video) return t;
    return m.tracks.at(0);
  };
  // With a timescale of 1 the durations are whole seconds, which lets small numbers stand for very
  // long tracks.
  auto each_sample = [](mp4::OutputTrack& t, std::uint32_t timescale, std::uint32_t duration) {
    t.header.timescale = timescale;
    for (auto& s : t.samples) s.duration = duration;
  };
  // The focus tells the picker which moment to search around; here it is placed close to the
  // largest time.
  const auto pick_near = [](std::int64_t focus) {
    ovist_protocol::jobs::ThumbnailPick pick;
    pick.focus = MediaTime{focus};
    return jobs::JobSpec(jobs::JobSpecKinds::PickThumbnail{ovist_protocol::ClipId::generate(), pick});
  };
  // At one tile a second, 180 frames of 3000 s need 540000 tiles, under the limit of 1048576, so
  // the memory bound refuses them. At 6000 s they need 1080000, and the tile count refuses first.
  const auto storyboard = jobs::JobSpec(jobs::JobSpecKinds::Filmstrip{lib::MediaSource{lib::ClipSource{}}, strip_spec()});
  // Two levels are asked for, and the finer one at 1000 pixels a second drives the audio cases
  // below.
  const auto peaks = jobs::JobSpec(jobs::JobSpecKinds::Peaks{lib::MediaSource{lib::ClipSource{}}, {{100, 1000}, {}}});
  // `refusal` is a piece of the expected message that tells one limit from another, so a case
  // cannot pass by hitting the wrong one.
  struct Case {
    std::string what;
    std::string bytes;
    jobs::JobSpec spec;
    std::string refusal;
  };
  const std::vector<Case> cases{
      // The picking loop ran past the largest time and grew its list until memory ran out.
      {"an edit list that puts the last frame within 250 ms of the largest time",
       rewritten(source, [&](mp4::OutputMovie& m) {
         // The product with the timescale does not fit in 64 bits before the division, so it is
         // worked out in 128. __extension__ quiets the pedantic warning about the type.
         __extension__ using Wide = __int128;
         const auto units = static_cast<std::uint64_t>(Wide{kLargest - 6'100'000} * m.timescale / 1'000'000);
         // A media time of -1 makes an empty edit, which delays the 6 s of media after it. They
         // start 6.1 s before the largest time, so the last frame, about 5.97 s in, begins roughly
         // 0.13 s before it.
         video(m).edits = {mp4::Edit{units, -1}, mp4::Edit{6 * m.timescale, 0}};
       }),
       pick_near(kLargest - 1'000'000), "times out of range"},
      {"decode times that add up past the largest time",
       rewritten(source, [&](mp4::OutputMovie& m) { each_sample(video(m), 1, 0xffff'ffffu); }), storyboard,
       "times out of range"},
      {"a sample whose bytes end past 64 bits", rewritten(source, [](mp4::OutputMovie&) {}, true), peaks,
       "ends past 64 bits of offset"},
      // 180 frames of 50 minutes each: a storyboard tile a second asked for 17 GB of pictures.
      {"frames that last for ages", rewritten(source, [&](mp4::OutputMovie& m) { each_sample(video(m), 1, 3000); }),
       storyboard, "bytes of pictures a decode may hold"},
      // 180 frames of 100 minutes: more tiles than a storyboard holds.
      {"frames that last longer still",
       rewritten(source, [&](mp4::OutputMovie& m) { each_sample(video(m), 1, 6000); }), storyboard,
       "make more than 1048576 tiles"},
      // Audio of 52 days: its levels at 1000 pixels a second pass what a peaks file can state.
      {"audio that lasts for ages",
       rewritten(source, [](mp4::OutputMovie& m) {
         for (auto& t : m.tracks) {
           // Only the sound is stretched; the pictures keep their 6 s.
           if (t.header.kind != mp4::HandlerKind::Audio) continue;
           t.header.timescale = 1;
           // The length is shared among the samples, and the added 1 makes up for the rounding
           // down, so the total is never below 4500000 s. At 1000 pixels a second that is at least
           // 4.5 billion pixels.
           for (auto& s : t.samples) s.duration = static_cast<std::uint32_t>(4'500'000 / t.samples.size() + 1);
         }
       }),
       peaks, "pixels of a peaks file"},
      // Audio of 10 days: within what a peaks file states, but 3.8 GB of levels while decoded.
      {"audio that lasts for days",
       rewritten(source, [](mp4::OutputMovie& m) {
         for (auto& t : m.tracks) {
           if (t.header.kind != mp4::HandlerKind::Audio) continue;
           t.header.timescale = 1;
           // The same sharing with 864000 s, which is 10 days: about 864 million pixels at the
           // finer level and 86 million at the coarser.
           for (auto& s : t.samples) s.duration = static_cast<std::uint32_t>(864'000 / t.samples.size() + 1);
         }
       }),
       peaks, "bytes of peaks a track may hold"},
  };
  for (const auto& c : cases) {
    const auto file = root_ / "clips" / "crafted.mp4";
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // the job opens the file. Truncating matters because every case reuses the same name.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << c.bytes;
    media::MediaJobs::MakeDerivative made{
        root_ / "derivatives", media::DerivativeInput{media::DerivativeInput::Clip{file, root_ / "thumbs" / "t", sec(6)}},
        c.spec};
    const auto started = std::chrono::steady_clock::now();
    auto refused = job(made);
    ASSERT_FALSE(refused) << c.what;
    // Searched anywhere in the text, since the message opens with the job's own prefix.
    EXPECT_NE(refused.error().display().find(c.refusal), std::string::npos) << c.what << ": " << refused.error().display();
    // A generous bound: it tells a refusal made up front from one reached after long work, and is
    // no measure of speed.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30)) << c.what;
    // All three outputs are checked in every case, whatever the job was for. The folders are
    // shared between cases, so something left behind would show up in the later ones too.
    EXPECT_FALSE(fs::exists(root_ / "derivatives" / "filmstrip")) << c.what;
    EXPECT_FALSE(fs::exists(root_ / "derivatives" / "peaks")) << c.what;
    EXPECT_FALSE(fs::exists(root_ / "thumbs" / "t.jpg")) << c.what;
  }
}

TEST_F(GstEngineJobsTest, PiecesOfAFileAreCutAtKeyframesIntoTheirFolder) {
  const auto source = clip();
  // The file's start stands for 10 s, so its 6 s become the ranges 10 to 12, 12 to 14 and 14 to
  // 16. The footage has a keyframe each second, so a cut every 2 s can fall exactly on one.
  media::MediaJobs::MakePieces split{source, root_ / "pieces", sec(10), sec(16), sec(2), sec(2)};
  // Called directly and not through run_job, so this test covers the cutting alone.
  auto out = gst::make_pieces(split, flag());
  ASSERT_TRUE(out) << out.error().display();
  const auto& pieces = std::get<media::JobOutputs::Pieces>(*out).pieces;
  ASSERT_EQ(pieces.size(), 3u);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    // The number is padded to four digits; the literal zeros are enough here because `i` stays
    // below 10.
    EXPECT_EQ(pieces[i].path, root_ / "pieces" / ("piece-000" + std::to_string(i) + ".mp4"));
    EXPECT_EQ(pieces[i].range, (lib::MediaRange{sec(10 + 2.0 * i), sec(12 + 2.0 * i)}));
    EXPECT_EQ(pieces[i].size, fs::file_size(pieces[i].path));
  }

  // The missing source must come back as an error with the cut's own prefix, where an export of a
  // missing file says the transcode failed.
  auto missing = gst::make_pieces(media::MediaJobs::MakePieces{root_ / "none.mp4", root_ / "p2", {}, {}, sec(2), sec(2)},
                                  flag());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().display().starts_with("cut failed")) << missing.error().display();
}

}  // namespace
}  // namespace ovist_recorder::testing
