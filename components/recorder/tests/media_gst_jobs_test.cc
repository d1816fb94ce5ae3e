// The GStreamer backend's job body and runner over real 2 s MP4 segments made by GStreamer
// (keyframe every second), judged by ffprobe: cuts, the piece cuts of an export sequence, the
// refusals, the output check and the progress clamp.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <string>

#include "engine/index.h"
#include "engine/store.h"
#include "gst_footage.h"
#include "recorder/checksum.h"
#include "recorder/media/gst/run_engine_job.h"
#include "volume_support.h"

namespace ovist_recorder::testing {
namespace {

namespace fs = std::filesystem;
namespace jobs = ovist_protocol::jobs;
namespace lib = ovist_protocol::library;
namespace gst = media::gst;
using ovist_protocol::MediaTime;

// 12 s of 320x240 30 fps h264 (keyframe each second) and AAC in six 2 s segments, made once for
// the suite; each case seals them into an index of its own and writes under a folder of its own.
struct Footage {
  // Holds one session's folder tree; the random session id ties the folder name to the id that the
  // index and segment paths must use.
  fs::path sessions;
  ovist_protocol::SessionId session = ovist_protocol::SessionId::generate();
  // Stays false when the segments could not be made, so that SetUp can stop with a clear message
  // instead of failing on missing files.
  bool made = false;
};

// Made on the first call and kept until the process ends. All cases read the same files, so a case
// must not change or delete them.
const Footage& footage() {
  static const Footage f = [] {
    Footage out;
    std::random_device rd;
    // The random suffix keeps two test processes running at once from writing into the same
    // folder.
    out.sessions = fs::temp_directory_path() / ("halvane-gst-jobs-footage-" + std::to_string(rd()));
    const auto dir = ovist_engine::store::session_dir(out.sessions, out.session);
    out.made = make_segments(dir, 6);
    return out;
  }();
  return f;
}

// The real operations, noting the paths of the files made (created, or renamed onto) and removed.
class NotingOps final : public ForwardingOps {
 public:
  // As sets they keep a path once however often it is touched, and they hold no order. Tests read
  // them directly, without the lock, after run_job has returned.
  std::set<fs::path> made, removed;

  // The path is noted before the real call, so an entry shows that the operation was asked for
  // through this object, not that it succeeded.
  R<int> create_new(const Path& p, mode_t m) override {
    note(made, p);
    return real_.create_new(p, m);
  }
  // Notes the target and not the source: a job may write under a temporary name, and the tests
  // look for the final one.
  R<void> rename(const Path& a, const Path& b) override {
    note(made, b);
    return real_.rename(a, b);
  }
  R<void> rename_no_replace(const Path& a, const Path& b) override {
    note(made, b);
    return real_.rename_no_replace(a, b);
  }
  R<void> remove(const Path& p) override {
    note(removed, p);
    return real_.remove(p);
  }

 private:
  // Locked so that file operations coming from more than one thread cannot corrupt the sets.
  void note(std::set<fs::path>& into, const Path& p) {
    std::lock_guard lk(m_);
    into.insert(p);
  }
  std::mutex m_;
};

class GstJobsTest : public ::testing::Test {
 protected:
  // Uses the error_code form so that a failed removal cannot throw out of the teardown. The
  // footage goes here and not in TearDown because later cases still need it.
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(footage().sessions, ec);
  }
  void SetUp() override {
    const auto& f = footage();
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the cases can rely on the
    // footage and the index being there.
    ASSERT_TRUE(f.made) << "gst-launch-1.0 could not make the footage";
    std::random_device rd;
    // Everything a case writes goes under this folder, apart from the shared footage, so one
    // remove_all clears it.
    root_ = fs::temp_directory_path() / ("halvane-gst-jobs-" + std::to_string(rd()));
    fs::create_directories(root_);
    session_ = f.session;
    auto store = std::make_shared<ovist_engine::store::FolderSegmentStore>(f.sessions);
    ovist_engine::index::IndexState state;
    state.session_id = session_;
    index_ = ovist_engine::index::SegmentIndex::new_shared(std::move(state), store, std::nullopt);
    // Segment n covers [2n s, 2n + 2 s], so sealing 0 to 5 in order leaves the sealed edge at 12
    // s. The refusal texts below spell out that value.
    for (std::uint32_t seq = 0; seq < 6; ++seq) {
      const auto file = ovist_engine::store::segment_file(f.sessions, {session_, ovist_protocol::SegmentSeq{seq}});
      // Checked first because fs::file_size throws on a missing file.
      ASSERT_TRUE(fs::exists(file)) << file;
      lib::SegmentInfo info{session_, ovist_protocol::SegmentSeq{seq}, sec(2.0 * seq), sec(2.0),
                            ovist_protocol::Bytes{fs::file_size(file)}};
      ASSERT_TRUE(index_->seal(info));
    }
  }
  void TearDown() override {
    index_.reset();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // Fills in the job alone and leaves the other fields at their defaults; a case that wants to
  // watch the file operations sets `files` on the result.
  media::JobRequest request(media::MediaJob job) {
    media::JobRequest r;
    r.job = std::move(job);
    return r;
  }
  // The output is given without an extension and the runner adds it: "c-j" becomes "c-j.mp4". The
  // name is fixed, so a case that needs two results must give the second its own output, as the
  // recut does with "c-k".
  media::MediaJobs::CutFromSegments cut(MediaTime start, MediaTime end) {
    return media::MediaJobs::CutFromSegments{root_ / "clips" / "c-j", index_, lib::MediaRange{start, end},
                                             ovist_protocol::ClipId::generate(), jobs::CutPrecision::keyframe};
  }
  // Gives a new flag on each call, so cancelling one job leaves the others alone.
  gst::CancelFlag flag() { return std::make_shared<std::atomic<bool>>(false); }

  fs::path root_;
  ovist_protocol::SessionId session_;
  std::shared_ptr<ovist_engine::index::SegmentIndex> index_;
};

TEST_F(GstJobsTest, ACutOfRealSegmentsIsH264AndAacFromAKeyframeAndDecodesCleanly) {
  std::vector<float> reports;
  // Both ends fall between keyframes on purpose. With a keyframe every second, the start moves
  // back from 3.5 s to 3.0 s, while the end stays at 7.2 s.
  auto asked = request(cut(sec(3.5), sec(7.2)));
  // Kept in a variable as well as in the request, so that the noted paths can be read after the
  // job.
  const auto seam = std::make_shared<NotingOps>();
  asked.files = seam;
  auto out = gst::run_job(asked, [&](float p) { reports.push_back(p); }, flag());
  ASSERT_TRUE(out) << out.error().display();
  const auto* made = std::get_if<media::JobOutputs::Cut>(&*out);
  ASSERT_TRUE(made);
  EXPECT_EQ(made->path, root_ / "clips" / "c-j.mp4");
  EXPECT_EQ(made->range.start, sec(3.0));
  EXPECT_EQ(made->range.end, sec(7.2));
  // Size and checksum are compared with the file on disk, since callers would otherwise store
  // values that do not match it.
  EXPECT_EQ(made->size, fs::file_size(made->path));
  EXPECT_EQ(made->checksum, checksum::hash_file_blocking(made->path).value());
  EXPECT_TRUE(seam->made.contains(made->path)) << "the clip is made through the request's file seam";
  // A lease left behind would show here as a count above zero, after success as well as after the
  // refusals in the later cases.
  EXPECT_EQ(index_->lease_count(), 0u);
  for (float p : reports) EXPECT_TRUE(p >= 0.0F && p <= 1.0F) << p;

  const auto file = made->path.string();
  EXPECT_EQ(run("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 '" + file + "'"), "h264\naac\n");
  EXPECT_EQ(run("ffprobe -v error -select_streams v -read_intervals %+#1 -show_entries frame=key_frame -of csv=p=0 '" +
                file + "'"),
            "1\n");
  const auto seconds = std::stod(run("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + file + "'"));
  // The length follows the moved start: 7.2 - 3.0 = 4.2 s, not the 3.7 s asked for. The tolerance
  // is a little over four frames at 30 fps.
  EXPECT_NEAR(seconds, 4.2, 0.15);
  EXPECT_EQ(run("ffmpeg -v error -i '" + file + "' -f null - 2>&1"), "");
}

// Cuts [2 s, 8 s] from the segments, then cuts the resulting file again with a range still given
// in session time.
TEST_F(GstJobsTest, ARecutOfAClipFileCutsFromItsOwnClock) {
  auto first = gst::run_job(request(cut(sec(2.0), sec(8.0))), nullptr, flag());
  ASSERT_TRUE(first) << first.error().display();
  const auto& clip = std::get<media::JobOutputs::Cut>(*first);
  // The clip's start of 2 s is passed along so that session times can be mapped into the file. 4.2
  // s lies 2.2 s into it, the keyframe before that is at 2.0 s, and adding the start back gives
  // the 4.0 s expected below.
  media::MediaJobs::CutFromFile recut{clip.path, clip.range.start, lib::MediaRange{sec(4.2), sec(6.0)},
                                      jobs::CutPrecision::keyframe, root_ / "clips" / "c-k"};
  auto out = gst::run_job(request(recut), nullptr, flag());
  ASSERT_TRUE(out) << out.error().display();
  const auto& made = std::get<media::JobOutputs::Cut>(*out);
  EXPECT_EQ(made.range.start, sec(4.0));
  EXPECT_EQ(made.range.end, sec(6.0));
  EXPECT_EQ(made.checksum, checksum::hash_file_blocking(made.path).value());
  EXPECT_EQ(run("ffmpeg -v error -i '" + made.path.string() + "' -f null - 2>&1"), "");
}

TEST_F(GstJobsTest, RefusalsAndFailuresGiveTheRunnersTexts) {
  const auto other = ovist_protocol::SessionId::generate();
  auto cancelled = flag();
  // Set before the job starts, so the outcome does not depend on timing.
  cancelled->store(true);
  struct Case {
    std::string name;
    media::MediaJob job;
    gst::CancelFlag cancel;
    std::string text;
  };
  // With no index there is no session to name, so the expected text carries a default SessionId.
  // The separate output folder lets the check after the loop show that not even the folder was
  // created.
  auto elsewhere = cut(sec(0), sec(2));
  elsewhere.index = nullptr;
  elsewhere.output = root_ / "elsewhere" / "c-j";
  // The wording is compared in full, so a changed text in the runner has to be changed here too.
  // MediaTime prints microseconds: 13 s appears as 13000000.
  const std::vector<Case> cases = {
      {"beyond the sealed edge", cut(sec(10), sec(13)), flag(),
       "range ends at MediaTime(13000000), but segments are sealed only until MediaTime(12000000)"},
      {"no index", elsewhere, flag(), "session " + ovist_protocol::SessionId{}.to_string() + " is not available here"},
      {"cancelled", cut(sec(0), sec(4)), cancelled, "cancelled"},
      {"thumbnail", media::MediaJobs::MakeThumbnail{root_ / "a.mp4", root_ / "t", ovist_protocol::ClipId::generate(),
                                                    sec(1)},
       flag(), "thumbnail jobs are not supported here"},
      {"export", media::MediaJobs::MakeExport{root_ / "a.mp4", root_ / "exports" / "e", {}, {}, {}}, flag(),
       "export jobs are not supported here"},
  };
  for (const auto& c : cases) {
    auto out = gst::run_job(request(c.job), nullptr, c.cancel);
    ASSERT_FALSE(out) << c.name;
    EXPECT_EQ(out.error().display(), c.text) << c.name;
    // Checks both directions: the cancelled case must have the cancelled kind, and the other cases
    // must not.
    EXPECT_EQ(out.error().kind == media::MediaError::Kind::cancelled, c.text == "cancelled") << c.name;
  }
  // Nothing was written for the refused cuts.
  EXPECT_FALSE(fs::exists(root_ / "elsewhere"));
  EXPECT_FALSE(fs::exists(root_ / "clips" / "c-j.mp4"));
  EXPECT_EQ(index_->lease_count(), 0u);
  (void)other;

  // These kinds are tried one level lower, through run_engine_job, with empty inputs: the refusal
  // has to come from the spec alone.
  struct SpecCase {
    jobs::JobSpec spec;
    std::string text;
  };
  const std::vector<SpecCase> specs = {
      {jobs::JobSpec(jobs::JobSpecKinds::DetectHighlights{session_}), "highlight detection jobs are not supported here"},
      {jobs::JobSpec(jobs::JobSpecKinds::SaveSession{session_, {}}), "saving a whole session jobs are not supported here"},
      {jobs::JobSpec(jobs::JobSpecKinds::Replicate{}), "replication jobs are not supported here"},
      {jobs::JobSpec(jobs::JobSpecKinds::AccountArchive{}), "account archives jobs are not supported here"},
  };
  for (const auto& s : specs) {
    auto out = gst::run_engine_job(gst::JobInputs{}, s.spec, nullptr, flag());
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().display(), s.text);
  }
}

// One piece goes through three runs: a full success with a fake encoder, a failure in a second
// piece, and a run with no encoder at all.
TEST_F(GstJobsTest, SessionPiecesAreCutFromTheirKeyframeWithShiftedMutesAndTheirFilesGo) {
  const ovist_protocol::AudioTrackId mic{"mic"};
  // The first track names an id that the piece does not have. The mic's mutes are out of order and
  // overlap, to show what the runner does with such a list.
  const std::vector<lib::AudioTrackMix> audio = {
      {ovist_protocol::AudioTrackId{"nowhere"}, 0.5F, {}},
      {mic, 0.8F, {lib::MediaRange{sec(9), sec(11)}, lib::MediaRange{sec(8), sec(9)}, lib::MediaRange{sec(9.5), sec(10)}}},
  };
  // The piece's track ids give the positions: "game" is 0 and "mic" is 1. Its range starts at 10.5
  // s, between the keyframes at 10 s and 11 s.
  media::ResolvedPiece piece{media::ResolvedPiece::Session{index_, sec(10.5), sec(11.5), audio,
                                                           {ovist_protocol::AudioTrackId{"game"}, mic}}};
  media::MediaJobs::MakeExportSequence job{{piece}, root_ / "exports" / "sequence-x", jobs::ExportPreset{}};

  std::vector<gst::SequenceInput> seen;
  bool piece_there = false;
  gst::EngineCalls engine;
  // Stands in for the encoder. It captures by reference and records what the runner passed, so
  // `seen` and `piece_there` must outlive every run that uses `engine`.
  engine.export_sequence = [&](const std::vector<gst::SequenceInput>& inputs, const jobs::ExportPreset&,
                               const fs::path& output, const media::ProgressReporter& progress, const gst::CancelFlag&,
                               const gst::EngineCalls::Files&) -> gst::EngineCalls::FileResult {
    seen = inputs;
    // Looked up while the encoder runs, because the piece file is removed before run_job returns.
    piece_there = fs::exists(root_ / "exports" / "sequence-x.piece0.mp4");
    // Values outside the valid range: the reporter given to the engine turns NaN into 0, 2 into 1
    // and -1 into 0, as `reports` shows.
    progress(std::nanf(""));
    progress(2.0F);
    progress(-1.0F);
    std::ofstream(output) << "x";
    return gst::EngineJobOutputs::File{output, 1};
  };
  std::vector<float> reports;
  auto asked = request(job);
  const auto seam = std::make_shared<NotingOps>();
  asked.files = seam;
  auto out = gst::run_job(asked, [&](float p) { reports.push_back(p); }, flag(), engine);
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(std::get<media::JobOutputs::Export>(*out).path, root_ / "exports" / "sequence-x.mp4");
  EXPECT_EQ(reports, (std::vector<float>{0.0F, 1.0F, 0.0F}));
  // Asserted because seen[0] is read next.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(piece_there);
  EXPECT_EQ(seen[0].file, root_ / "exports" / "sequence-x.piece0.mp4");
  // The piece file begins at the keyframe at 10 s, so the wanted range inside it is 10.5 - 10 =
  // 0.5 s to 11.5 - 10 = 1.5 s.
  EXPECT_EQ(seen[0].range, (lib::MediaRange{sec(0.5), sec(1.5)}));
  // The "nowhere" track is dropped and the mic is passed by position. "game" has no mix entry and
  // so is not selected.
  ASSERT_EQ(seen[0].tracks.size(), 1u);
  EXPECT_EQ(seen[0].tracks[0].track, 1u);
  EXPECT_FLOAT_EQ(seen[0].tracks[0].gain, 0.8F);
  // Each mute is moved back by 10 s: [9, 11] becomes [-1, 1], [8, 9] becomes [-2, -1] and [9.5,
  // 10] becomes [-0.5, 0]. They are not sorted, merged or clipped at zero, so an encoder has to
  // accept negative times and overlaps.
  EXPECT_EQ(seen[0].tracks[0].mutes, (std::vector<lib::MediaRange>{{sec(-1), sec(1)}, {sec(-2), sec(-1)}, {sec(-0.5), sec(0)}}));
  EXPECT_FALSE(fs::exists(root_ / "exports" / "sequence-x.piece0.mp4"));
  EXPECT_TRUE(seam->made.contains(root_ / "exports" / "sequence-x.piece0.mp4"));
  EXPECT_TRUE(seam->removed.contains(root_ / "exports" / "sequence-x.piece0.mp4"))
      << "the piece goes through the request's file seam";
  EXPECT_EQ(index_->lease_count(), 0u);

  // The second piece's cut fails: both piece files are gone, and the encoder never ran.
  seen.clear();
  // Ends at 14 s, past the sealed edge at 12 s, so the refusal is the same as for a plain cut.
  media::ResolvedPiece late{media::ResolvedPiece::Session{index_, sec(11), sec(14), {}, {}}};
  job.pieces = {piece, late};
  auto failed = gst::run_job(request(job), nullptr, flag(), engine);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(),
            "range ends at MediaTime(14000000), but segments are sealed only until MediaTime(12000000)");
  EXPECT_TRUE(seen.empty());
  EXPECT_FALSE(fs::exists(root_ / "exports" / "sequence-x.piece0.mp4"));
  EXPECT_FALSE(fs::exists(root_ / "exports" / "sequence-x.piece1.mp4"));

  // Without the engine's builder the pieces are still cut and removed, and the job is unsupported.
  job.pieces = {piece};
  // No engine is passed, so the default EngineCalls with its empty functions is used.
  auto unsupported = gst::run_job(request(job), nullptr, flag());
  ASSERT_FALSE(unsupported);
  EXPECT_EQ(unsupported.error().display(), "export sequence jobs are not supported here");
  EXPECT_FALSE(fs::exists(root_ / "exports" / "sequence-x.piece0.mp4"));
}

TEST_F(GstJobsTest, AnOutputOfTheWrongKindIsRefusedAndAGifPresetWritesGif) {
  gst::EngineCalls engine;
  // Reports a file without writing one; the case looks at the path that the runner chose and
  // handed over.
  engine.export_clip = [](const fs::path&, const std::vector<lib::MediaRange>&, const jobs::ExportPreset&,
                          const std::vector<gst::SelectedTrack>&, const fs::path& output, const media::ProgressReporter&,
                          const gst::CancelFlag&, const gst::EngineCalls::Files&) -> gst::EngineCalls::FileResult {
    return gst::EngineJobOutputs::File{output, 7};
  };
  // Returns a thumbnail whatever the spec asks for. The same stub is therefore wrong for the
  // filmstrip job and right for the thumbnail pick further down.
  engine.derivative = [](const gst::JobInputs&, const jobs::JobSpec&, const media::ProgressReporter&,
                         const gst::CancelFlag&) -> std::expected<media::DerivativeOutput, gst::JobError> {
    return media::DerivativeOutput(media::DerivativeOutputs::Thumbnail{"/x/t.jpg", 3, MediaTime{0}, 0.5F});
  };
  jobs::JobSpecKinds::Export spec{ovist_protocol::ClipId::generate(),
                                  jobs::ExportPreset(jobs::ExportPresetKinds::Gif{}), {}, std::nullopt};
  auto gif = gst::run_job(request(media::MediaJobs::MakeExport{root_ / "a.mp4", root_ / "exports" / "e", spec, {}, {}}),
                          nullptr, flag(), engine);
  ASSERT_TRUE(gif) << gif.error().display();
  // The preset decides the extension: "e" becomes "e.gif" here, where the sequence above ended in
  // ".mp4".
  EXPECT_EQ(std::get<media::JobOutputs::Export>(*gif).path, root_ / "exports" / "e.gif");

  media::MediaJobs::MakeDerivative strip{root_ / "derivatives", media::DerivativeInput{media::DerivativeInput::Session{index_}},
                                         jobs::JobSpec(jobs::JobSpecKinds::Filmstrip{})};
  auto wrong = gst::run_job(request(strip), nullptr, flag(), engine);
  ASSERT_FALSE(wrong);
  // The error names the kind and path that came back, so a mismatch can be traced to the call that
  // made it.
  EXPECT_EQ(wrong.error().display(), "media pipeline error: the engine returned an unexpected result "
                                     "Derivative(Thumbnail(/x/t.jpg))");
  media::MediaJobs::MakeDerivative pick{root_ / "derivatives",
                                        media::DerivativeInput{media::DerivativeInput::Clip{root_ / "a.mp4", root_ / "t", {}}},
                                        jobs::JobSpec(jobs::JobSpecKinds::PickThumbnail{})};
  auto picked = gst::run_job(request(pick), nullptr, flag(), engine);
  ASSERT_TRUE(picked) << picked.error().display();
  // A picked thumbnail comes out as a Thumbnail job output, not as a general derivative.
  EXPECT_EQ(std::get<media::JobOutputs::Thumbnail>(*picked).path, fs::path("/x/t.jpg"));
}

}  // namespace
}  // namespace ovist_recorder::testing
