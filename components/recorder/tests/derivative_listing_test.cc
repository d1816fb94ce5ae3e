// Reading derivative folders back: strip record names, peaks files and their reach, and the
// upload bundles of a session's strips and of a clip, over real files in a temporary folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>

#include "engine/derivatives/peaks.h"
#include "protocol/jobs/filmstrip_index.h"
#include "protocol/json.h"
#include "recorder/derivatives/listing.h"
#include "support/captured_log.h"
#include "support/heap_peak.h"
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


// The folder's worst shapes under the listing's caps: one file named again and again, a FIFO, a
// link or a file past its cap where a record names a file, and files past the budget of one
// listing. Each listing returns at once, bundles each file once, holds little more than what it
// returns, and logs what it leaves out. Before the caps, an index naming one 1 MiB sheet 1,500
// times read it 1,500 times (1.5 GB held), a FIFO held the listing's thread until a writer
// came, and a file of any size was read whole.
class DerivativeListingWorst : public DerivativeListingTest {
 protected:
  fs::path strips() const { return folder() / "filmstrip"; }
  void index_naming(std::vector<std::string> sheets) {
    jobs::FilmstripIndex index;
    index.sheets = std::move(sheets);
    put("filmstrip/index.json", ovist_protocol::json::to_json(index));
  }
  void fifo(const std::string& name) {
    fs::create_directories((folder() / name).parent_path());
    ASSERT_EQ(::mkfifo((folder() / name).c_str(), 0600), 0);
  }
  // A file of `size` bytes that takes no room on the disk.
  void sparse(const std::string& name, std::uint64_t size) {
    put(name, "");
    fs::resize_file(folder() / name, size);
  }
  // Runs `list` on a thread of its own; one still waiting after ten seconds is let go by opening
  // every FIFO of the folder for writing, and fails the case.
  template <class List>
  auto within_deadline(const std::string& name, List list) {
    auto running = std::async(std::launch::async, list);
    if (running.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << name << ": still waiting on a FIFO";
      for (const auto& e : fs::recursive_directory_iterator(folder()))
        if (e.is_fifo()) ::close(::open(e.path().c_str(), O_WRONLY | O_NONBLOCK));
    }
    return running.get();
  }
};

TEST_F(DerivativeListingWorst, EachShapeIsReadOnceWithinTheCapsAndWhatIsLeftOutIsLogged) {
  const auto clip = ClipId::generate();
  const auto session = SessionId::generate();
  const std::string mib(std::size_t{1} << 20, 'j');
  struct Listed {
    std::vector<std::string> files;
    std::size_t bytes = 0;  // what the bundles hold
  };
  auto of = [](const std::vector<dv::DerivativeUpload>& bundles) {
    Listed out;
    for (const auto& b : bundles)
      for (const auto& f : b.files) {
        out.files.push_back(f.file);
        out.bytes += f.bytes.size();
      }
    return out;
  };
  auto manifest = [&] { return of(dv::manifest(folder(), clip, "abc")); };
  auto strips_of = [&](std::vector<SegmentSeq> seqs) {
    return [&, seqs] { return of({dv::segment_strips(folder(), session, seqs)}); };
  };
  auto peaks = [&] {
    auto listed = dv::peaks_listing(folder(), session, true);
    return listed ? of({std::move(*listed)}) : Listed{};
  };
  std::vector<SegmentSeq> many;
  std::vector<std::string> many_files{"filmstrip/00000000.jpg"};
  for (std::uint32_t seq = 0; seq < 1'500; ++seq) {
    many.push_back(SegmentSeq{seq});
    many_files.push_back(fmt::format("filmstrip/{:08}.json", seq));
  }
  const std::string cap = std::to_string(dv::kMaxFileBytes);
  struct Case {
    const char* name;
    std::function<void()> fill;
    std::function<Listed()> list;
    std::vector<std::string> files;
    // What the log says of the files left out; empty: nothing.
    std::vector<std::string> logged;
    // A clip's filmstrip that is left out, which the log says.
    bool filmstrip_left_out = false;
    // The peak of the heap, when more than twice what is listed and 16 MiB.
    std::size_t ceiling = 0;
  };
  const std::vector<Case> cases = {
      {"an index naming one 1 MiB sheet 1,500 times",
       [&] {
         index_naming(std::vector<std::string>(1'500, "sheet-000.jpg"));
         put("filmstrip/sheet-000.jpg", mib);
       },
       manifest, {"filmstrip/index.json", "filmstrip/sheet-000.jpg"}, {}},
      {"1,500 strip records naming one 1 MiB image",
       [&] {
         put("filmstrip/00000000.jpg", mib);
         for (const auto seq : many) put("filmstrip/" + fmt::format("{:08}.json", seq.value), strip_record(seq.value, "00000000.jpg"));
       },
       strips_of(many), many_files, {}},
      {"one segment asked for 1,500 times",
       [&] {
         put("filmstrip/00000003.jpg", mib);
         put("filmstrip/00000003.json", strip_record(3, "00000003.jpg"));
       },
       strips_of(std::vector<SegmentSeq>(1'500, SegmentSeq{3})), {"filmstrip/00000003.jpg", "filmstrip/00000003.json"}, {}},
      {"a FIFO as a sheet",
       [&] {
         index_naming({"sheet-000.jpg"});
         fifo("filmstrip/sheet-000.jpg");
       },
       manifest, {}, {"a derivative file is left out", "sheet-000.jpg is not a regular file"}, true},
      {"a FIFO as the index", [&] { fifo("filmstrip/index.json"); }, manifest, {},
       {"a derivative file is left out", "index.json is not a regular file"}, true},
      {"a FIFO as a strip image",
       [&] {
         put("filmstrip/00000001.json", strip_record(1, "00000001.jpg"));
         fifo("filmstrip/00000001.jpg");
       },
       strips_of({SegmentSeq{1}}), {}, {"a derivative file is left out", "00000001.jpg is not a regular file"}},
      {"a FIFO as a peaks file", [&] { fifo("peaks/1-100.dat"); }, peaks, {},
       {"a derivative file is left out", "1-100.dat is not a regular file"}},
      {"a link as a sheet",
       [&] {
         index_naming({"sheet-000.jpg"});
         put("elsewhere.jpg", mib);
         fs::create_symlink(folder() / "elsewhere.jpg", strips() / "sheet-000.jpg");
       },
       manifest, {}, {"a derivative file is left out", "sheet-000.jpg is not a regular file"}, true},
      {"a sheet past its cap",
       [&] {
         index_naming({"sheet-000.jpg"});
         sparse("filmstrip/sheet-000.jpg", dv::kMaxFileBytes + 1);
       },
       manifest, {}, {"a derivative file is left out", "sheet-000.jpg is larger than " + cap + " bytes"}, true},
      {"an index past its cap", [&] { sparse("filmstrip/index.json", dv::kMaxRecordBytes + 1); }, manifest, {},
       {"a derivative file is left out", "index.json is larger than " + std::to_string(dv::kMaxRecordBytes)}, true},
      {"a peaks file past its cap", [&] { sparse("peaks/1-100.dat", dv::kMaxFileBytes + 1); }, peaks, {},
       {"a derivative file is left out", "1-100.dat is larger than " + cap + " bytes"}},
      {"sheets past the budget of one listing",
       [&] {
         std::vector<std::string> sheets;
         for (std::uint64_t n = 0; n * dv::kMaxFileBytes <= dv::kMaxListingBytes; ++n) {
           sheets.push_back(fmt::format("sheet-{:03}.jpg", n));
           sparse("filmstrip/" + sheets.back(), dv::kMaxFileBytes);
         }
         index_naming(sheets);
       },
       manifest, {}, {"a derivative listing reached its budget; the rest of the folder is left out"}, true,
       dv::kMaxListingBytes + (std::size_t{16} << 20)},
  };
  for (const auto& c : cases) {
    fs::remove_all(folder());
    c.fill();
    ovist_runtime::testing::CapturedLog log;
    const auto listed = within_deadline(c.name, c.list);
    EXPECT_EQ(listed.files, c.files) << c.name;
    if (c.logged.empty()) {
      EXPECT_TRUE(log.with("WARN").empty()) << c.name << ": " << ::testing::PrintToString(log.lines());
    } else {
      std::vector<std::string_view> parts{"WARN"};
      for (const auto& p : c.logged) parts.push_back(p);
      std::size_t found = 0;
      for (const auto& line : log.lines())
        found += std::all_of(parts.begin(), parts.end(), [&](std::string_view p) { return line.find(p) != std::string::npos; });
      EXPECT_EQ(found, 1u) << c.name << ": " << ::testing::PrintToString(log.lines());
    }
    EXPECT_EQ(log.matching({"WARN", "a clip's filmstrip is left out of its upload", clip.to_string()}).size(),
              c.filmstrip_left_out ? 1u : 0u)
        << c.name;
    const std::size_t peak =
        within_deadline(c.name, [&] { return ovist_runtime::testing::heap_peak_of([&] { return c.list(); }); });
    const std::size_t ceiling = c.ceiling ? c.ceiling : 2 * listed.bytes + (std::size_t{16} << 20);
    EXPECT_LT(peak, ceiling) << c.name << ": " << (peak >> 20) << " MiB at the peak for " << (listed.bytes >> 20)
                             << " MiB listed";
  }
}

}  // namespace
}  // namespace ovist_recorder::testing
