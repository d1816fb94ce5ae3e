// Error texts, their chains and the conversions into the job error.
#include "engine/errors.h"

#include <gtest/gtest.h>

#include "engine/media/job_error.h"

#include <fstream>
#include "support/faulty_file_ops.h"
#include "temp_dir.h"

namespace ovist_engine {
namespace {

using derivatives::DerivativeError;
using derivatives::PeaksError;
using media::JobError;
using transcode::EngineError;

// The expected texts below spell this id out in full, so a change here must be made in them too.
const SessionId kSession = SessionId::parse("0190c3de-0000-7000-8000-000000000000").value();

TEST(Errors, ChainsAndConversions) {
  // One cancelled cut is used twice below, once alone and once wrapped in a transcode error, to
  // show that the wrapping does not change the text.
  const cut::CutError cancelled_cut{cut::Cancelled{}};
  struct Case {
    std::string text;
    std::string expected;
  };
  // A cancel reads as a bare "cancelled" however deep it is wrapped, while other failures get a
  // prefix for each layer, joined by colons. display() gives one error's own text,
  // error_chain_text adds the causes, and debug() spells out the type and its fields. Rounding is
  // fixed too: 25.04 prints as 25.0, and 1500 ms as 1.5s while 250 ms stays 250ms. The image case
  // fails because 10 × 10 pixels of three bytes need 300 bytes, not 100.
  const std::vector<Case> cases = {
      {error_chain_text(JobError::from_cut(cancelled_cut)), "cancelled"},
      {error_chain_text(JobError::from_engine(EngineError{transcode::Cut{cancelled_cut}})), "cancelled"},
      {error_chain_text(derivatives::job_error(DerivativeError{DerivativeError::Cancelled{}})), "cancelled"},
      {error_chain_text(derivatives::job_error(DerivativeError{DerivativeError::Decode{EngineError{transcode::Cancelled{}}}})),
       "cancelled"},
      {error_chain_text(derivatives::job_error(DerivativeError{DerivativeError::Peaks{PeaksError{PeaksError::Mismatch{
           "48000 Hz / 480 spp / Sixteen / 1 ch", "48000 Hz / 480 spp / Eight / 1 ch"}}}})),
       "derivative failed: waveform file has 48000 Hz / 480 spp / Sixteen / 1 ch, the new peaks 48000 Hz / 480 spp / "
       "Eight / 1 ch"},
      {error_chain_text(derivatives::job_error(
           DerivativeError{DerivativeError::Peaks{PeaksError{PeaksError::Io{"/p/a-0.dat", OsError::from_errno(28)}}}})),
       "derivative failed: i/o on /p/a-0.dat: No space left on device (os error 28)"},
      {DerivativeError{DerivativeError::SegmentGone{kSession, SegmentSeq{12}}}.display(),
       "segment SegmentSeq(12) of session 0190c3de-0000-7000-8000-000000000000 is no longer available"},
      {error_chain_text(JobError::from_cut(cut::CutError{cut::Coverage{index::Availability{
           index::NotYetAvailable{MediaTime{95'000'000}, MediaTime{90'000'000}}}}})),
       "range ends at MediaTime(95000000), but segments are sealed only until MediaTime(90000000)"},
      {error_chain_text(JobError::from_cut(cut::CutError{cut::Read{
           1, mp4::Mp4Error{mp4::StoreFailure{store::StoreError{store::NotFound{SegmentKey{kSession, SegmentSeq{3}}}}}}}})),
       "cut failed: reading source 1: segment 0190c3de-0000-7000-8000-000000000000#3 not found"},
      {error_chain_text(JobError::from_engine(EngineError{transcode::Source{mp4::Mp4Error{mp4::Missing{"moov"}}}})),
       "transcode failed: reading source media: required moov box is missing"},
      {EngineError{transcode::DoesNotFit{25.04, 25}}.display(), "25.0 MB does not fit 25 MB even at the lowest quality"},
      {EngineError{transcode::Timeout{std::chrono::seconds(10)}}.display(), "pipeline did not finish within 10s"},
      {transcode::duration_text(std::chrono::milliseconds(1500)), "1.5s"},
      {transcode::duration_text(std::chrono::milliseconds(250)), "250ms"},
      {derivatives::ImageError{derivatives::ImageError::Size{100, 10, 10}}.display(),
       "100 bytes do not hold a 10x10 RGB image"},
      {JobError{JobError::Unsupported{"replication"}}.display(), "replication jobs are not supported here"},
      {DerivativeError{DerivativeError::SegmentGone{kSession, SegmentSeq{12}}}.debug(),
       "SegmentGone { session_id: SessionId(0190c3de-0000-7000-8000-000000000000), seq: SegmentSeq(12) }"},
      {cut::CutError{cut::Coverage{index::Availability{index::Expired{MediaTime{1}, MediaTime{2}}}}}.debug(),
       "Coverage(Expired { start: MediaTime(1), available_from: MediaTime(2) })"},
  };
  // EXPECT lets the loop go on, so one wrong text does not hide the others.
  for (const auto& c : cases) EXPECT_EQ(c.text, c.expected);
}

// A folder made for an output has its name synced into the folder above, so an output on the
// disk cannot lose its folder to a power cut: the sync's failure fails the output, and a folder
// already there is neither made nor synced again.
TEST(Errors, PrepareOutputSyncsTheNameOfEachFolderItMakes) {
  using ovist_runtime::files::testing::FaultyFileOps;
  using ovist_runtime::files::testing::Op;
  testing::TempDir dir;
  // Two folders are missing, a and then a/b, so two names have to be synced. The fault is set for
  // the second sync, which shows that the inner folder is covered as well as the outer one.
  FaultyFileOps failing(Op::sync_directory, 2);
  auto made = media::prepare_output(dir / "a/b/out.mp4", &failing);
  ASSERT_FALSE(made);
  EXPECT_TRUE(failing.fired());
  // The error names the folder whose name could not be synced, not the folder above it that the
  // sync was run on.
  EXPECT_EQ(made.error().display(), "i/o on " + (dir / "a/b").string());
  FaultyFileOps ops(Op::sync_directory);
  // The failed call has already made a/b, so this one finds both folders in place.
  EXPECT_TRUE(media::prepare_output(dir / "a/b/out.mp4", &ops));
  // A fault that never fired means that no directory sync was asked for at all.
  EXPECT_FALSE(ops.fired());
  EXPECT_TRUE(std::filesystem::is_directory(dir / "a/b"));
}

TEST(Errors, PrepareOutputAndTempFiles) {
  testing::TempDir dir;
  ASSERT_TRUE(media::prepare_output(dir / "a/b/out.mp4"));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "a/b"));
  // A bare file name has no folder part, so there is nothing to make and the call must still
  // succeed.
  EXPECT_TRUE(media::prepare_output("plain.mp4"));
  std::ofstream(dir / "file") << "x";
  // An ordinary file stands where a folder is needed, so file/sub cannot be made. The error
  // carries the path of that folder and not of the output.
  auto blocked = media::prepare_output(dir / "file/sub/out.mp4");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().display(), "i/o on " + (dir / "file/sub").string());

  std::ofstream(dir / "t1") << "x";
  std::ofstream(dir / "t2") << "x";
  // The missing path is put between two real ones on purpose: if it stopped the loop, t2 would be
  // left on the disk.
  media::remove_temp_files({dir / "t1", dir / "missing", dir / "t2"});
  EXPECT_FALSE(std::filesystem::exists(dir / "t1"));
  EXPECT_FALSE(std::filesystem::exists(dir / "t2"));
}

}  // namespace
}  // namespace ovist_engine
