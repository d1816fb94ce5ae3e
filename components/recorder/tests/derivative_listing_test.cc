// Reading derivative folders back: strip record names, peaks files and their reach, and the
// upload bundles of a session's strips and of a clip, over real files in a temporary folder.
#include <gtest/gtest.h>

#include <fstream>

#include "engine/derivatives/peaks.h"
#include "protocol/jobs/filmstrip_index.h"
#include "protocol/json.h"
#include "recorder/derivatives/listing.h"
#include "temp_dir.h"

namespace ovist_recorder::testing {
namespace {

namespace fs = std::filesystem;
namespace jobs = ovist_protocol::jobs;
namespace peaks = ovist_engine::derivatives::peaks;
namespace dv = ::ovist_recorder::derivatives;
using ovist_protocol::ClipId;
using ovist_protocol::MediaTime;
using ovist_protocol::SegmentSeq;
using ovist_protocol::SessionId;

class DerivativeListingTest : public ::testing::Test {
 protected:
  fs::path folder() const { return dir_.path() / "derivatives" / "sessions" / "s"; }
  void put(const std::string& name, const std::string& bytes) {
    const auto path = folder() / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // A peaks file of `length` pixels at 48 kHz and 480 samples a pixel (100 pixels a second).
  void put_peaks(const std::string& name, std::uint32_t length, std::uint32_t rate = 48'000) {
    peaks::LevelPeaks level{std::vector<peaks::PeakPair>(length, peaks::PeakPair{-1, 1}), 0, rate, 480};
    put("peaks/" + name, peaks::header_bytes(level, jobs::PeakBits::eight));
  }
  static std::vector<std::string> names(const std::vector<dv::DerivativeFile>& files) {
    std::vector<std::string> out;
    for (const auto& f : files) out.push_back(f.file);
    return out;
  }
  static std::string strip_record(std::uint32_t seq, std::optional<std::string> file) {
    jobs::SegmentStrip strip;
    strip.seq = SegmentSeq{seq};
    strip.range = {MediaTime{seq * 2'000'000LL}, MediaTime{(seq + 1) * 2'000'000LL}};
    strip.file = std::move(file);
    return ovist_protocol::json::to_json(strip);
  }

  TempDir dir_;
};

TEST_F(DerivativeListingTest, StripRecordsAreListedByTheirEightDigitNames) {
  EXPECT_TRUE(dv::list_strips(folder()).empty());
  for (const char* name : {"00000012.json", "00000003.json", "12.json", "0000001a.json", "00000012.jpg",
                           "000000012.json", "+0000012.json"})
    put(std::string("filmstrip/") + name, "{}");
  put("storyboard/00000001.json", "{}");
  EXPECT_EQ(dv::list_strips(folder()), (std::vector<SegmentSeq>{SegmentSeq{3}, SegmentSeq{12}}));
}

TEST_F(DerivativeListingTest, PeaksFilesAreReadInNameOrderAndReachTheLeastCoveredTime) {
  EXPECT_FALSE(dv::peaks_summary(folder()));
  EXPECT_FALSE(dv::peaks_listing(folder(), SessionId::generate(), true));

  put_peaks("2-100.dat", 950);   // 9.5 s
  put_peaks("1-100.dat", 1000);  // 10 s
  put_peaks("1-1000.dat", 20);   // 0.2 s, another level
  for (const char* ignored : {"1-100.DAT", "x-100.dat", "-100.dat", "1-.dat", "1-100"}) put_peaks(ignored, 1);
  put("peaks/3-100.dat", "");           // empty: skipped
  put("peaks/4-100.dat", "\x02\0\0\0");  // truncated header: skipped

  auto only_100 = dv::list_peaks(folder(), true);
  EXPECT_EQ(names(only_100.files), (std::vector<std::string>{"peaks/1-100.dat", "peaks/2-100.dat"}));
  EXPECT_EQ(only_100.until, MediaTime{9'500'000});
  EXPECT_EQ(only_100.files[0].bytes.size(), 24u + 2 * 1000);
  EXPECT_EQ(dv::peaks_summary(folder()), MediaTime{9'500'000});

  auto all = dv::peaks_listing(folder(), SessionId::generate(), true);
  ASSERT_TRUE(all);
  EXPECT_EQ(names(all->files), (std::vector<std::string>{"peaks/1-100.dat", "peaks/1-1000.dat", "peaks/2-100.dat"}));
  const auto& target = std::get<dv::DerivativeTargets::SessionPeaks>(all->target.value);
  EXPECT_EQ(target.until, MediaTime{200'000});

  // A rate of 0 divides by 1.
  put_peaks("9-7.dat", 2, 0);
  EXPECT_EQ(dv::list_peaks(folder(), false).files.size(), 4u);
  EXPECT_EQ(dv::list_peaks(folder(), false).until, MediaTime{200'000});
}

TEST_F(DerivativeListingTest, SegmentStripsBundleEachImageBeforeItsRecordAndSkipWholeSegments) {
  put("filmstrip/00000001.jpg", "jpeg-1");
  put("filmstrip/00000001.json", strip_record(1, "00000001.jpg"));
  put("filmstrip/00000002.json", strip_record(2, std::nullopt));         // no image: record only
  put("filmstrip/00000003.json", strip_record(3, "00000003.jpg"));       // image missing: nothing
  put("filmstrip/00000004.json", "not json");                            // unreadable: nothing
  put("filmstrip/secret.jpg", "x");
  put("filmstrip/00000005.json", strip_record(5, "../../secret.jpg"));  // not a bare name: nothing
  const auto session = SessionId::generate();
  std::vector<SegmentSeq> wanted;
  for (std::uint32_t seq : {2, 1, 3, 4, 5, 6}) wanted.push_back(SegmentSeq{seq});
  const auto bundle = dv::segment_strips(folder(), session, wanted);
  EXPECT_EQ(names(bundle.files), (std::vector<std::string>{"filmstrip/00000002.json", "filmstrip/00000001.jpg",
                                                           "filmstrip/00000001.json"}));
  EXPECT_EQ(bundle.files[1].bytes, "jpeg-1");
  EXPECT_EQ(bundle.files[2].bytes, strip_record(1, "00000001.jpg"));
  const auto& target = std::get<dv::DerivativeTargets::SessionFilmstrip>(bundle.target.value);
  EXPECT_EQ(target.session_id, session);
  ASSERT_EQ(target.strips.size(), 2u);
  EXPECT_EQ(target.strips[0].seq, SegmentSeq{2});
  EXPECT_EQ(target.strips[1].file, std::optional<std::string>("00000001.jpg"));
}

TEST_F(DerivativeListingTest, AClipManifestHasItsFilmstripOnlyWhenEverySheetReads) {
  const auto clip = ClipId::generate();
  EXPECT_TRUE(dv::manifest(folder(), clip, "abc").empty());

  jobs::FilmstripIndex index;
  index.sheets = {"sheet-000.jpg", "sheet-001.jpg"};
  put("filmstrip/index.json", ovist_protocol::json::to_json(index));
  put("filmstrip/sheet-000.jpg", "s0");
  put_peaks("1-100.dat", 100);
  // A missing sheet drops the filmstrip bundle; the peaks bundle stays.
  auto bundles = dv::manifest(folder(), clip, "abc");
  ASSERT_EQ(bundles.size(), 1u);
  EXPECT_EQ(std::get<dv::DerivativeTargets::ClipPeaks>(bundles[0].target.value),
            (dv::DerivativeTargets::ClipPeaks{clip, "abc"}));

  // Without index.vtt the bundle has the index and the sheets in the index's order.
  put("filmstrip/sheet-001.jpg", "s1");
  bundles = dv::manifest(folder(), clip, "abc");
  ASSERT_EQ(bundles.size(), 2u);
  EXPECT_EQ(std::get<dv::DerivativeTargets::ClipFilmstrip>(bundles[0].target.value),
            (dv::DerivativeTargets::ClipFilmstrip{clip, "abc"}));
  EXPECT_EQ(names(bundles[0].files), (std::vector<std::string>{"filmstrip/index.json", "filmstrip/sheet-000.jpg",
                                                               "filmstrip/sheet-001.jpg"}));
  EXPECT_EQ(names(bundles[1].files), (std::vector<std::string>{"peaks/1-100.dat"}));

  put("filmstrip/index.vtt", "WEBVTT\n");
  bundles = dv::manifest(folder(), clip, "abc");
  EXPECT_EQ(names(bundles[0].files)[1], "filmstrip/index.vtt");

  // A sheet name that is not ours is not followed.
  index.sheets = {"../../../etc/passwd"};
  put("filmstrip/index.json", ovist_protocol::json::to_json(index));
  bundles = dv::manifest(folder(), clip, "abc");
  ASSERT_EQ(bundles.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<dv::DerivativeTargets::ClipPeaks>(bundles[0].target.value));
}

}  // namespace
}  // namespace ovist_recorder::testing
