// Encoder discovery over fake probes (which rows are tried, the skip rules, the AV1 throughput
// rule), the once-computed list of the capture context, the throughput arithmetic, and the real
// discovery and throughput test with the encoders installed here.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "capture/encoder/context.h"
#include "capture/encoder/discovery.h"
#include "engine/transcode/pipeline.h"
#include "runtime/log.h"
#include "support/desktop.h"
#include "support/captured_log.h"

namespace ovist_capture::encoder {
namespace {

using namespace std::chrono_literals;
using ovist_runtime::testing::CapturedLog;

// Probes that answer from a set of working elements and record what they were asked.
struct FakeProbes {
  // Elements absent from this set fail the works probe, so an empty set means that nothing works.
  std::set<std::string> working;
  bool fast = true;
  // Guards the two records while probes run. The tests read them without the lock, which is sound
  // only after discover has returned or the calling threads have been joined.
  std::mutex m;
  // Kept in call order with repeats, so a changed order or a second discovery shows up in a
  // comparison.
  std::vector<std::string> probed;
  std::vector<std::string> timed;

  // Both callbacks capture this, so the FakeProbes object has to outlive the returned probes and
  // any context built from them. The callbacks read working and fast when called, not when
  // created.
  EncoderProbes probes() {
    return EncoderProbes{
        .works =
            [this](const EncoderCandidate& c) {
              std::lock_guard lock(m);
              probed.emplace_back(c.element);
              return working.contains(c.element);
            },
        .fast_enough =
            [this](const EncoderCandidate& c) {
              std::lock_guard lock(m);
              timed.emplace_back(c.element);
              return fast;
            },
    };
  }
};

// Keeps the list order, so comparing the result checks the order of preference as well as the
// contents.
std::vector<std::string> elements(const std::vector<EncoderCandidate>& list) {
  std::vector<std::string> out;
  for (const auto& c : list) out.emplace_back(c.element);
  return out;
}

using Names = std::vector<std::string>;

TEST(EncoderDiscovery, SkipRulesAndTheAv1ThroughputRule) {
  const std::set<std::string> everything = {"nvh265enc", "nvh264enc", "vah265enc", "vah264enc",
                                            "svtav1enc", "x265enc",   "x264enc",   "openh264enc"};
  // The first three settings are inputs; probed, timed and kept are the expected works calls,
  // throughput calls and surviving rows, each in table order.
  struct Case {
    const char* what;
    bool no_hardware;
    std::set<std::string> working;
    bool fast;
    Names probed;
    Names timed;
    Names kept;
  };
  // Take the case with one NVENC row: nvh265enc fails and nvh264enc is kept, so vah264enc is not
  // even probed although it would work. svtav1enc, x265enc and openh264enc are probed and fail,
  // leaving nvh264enc and x264enc. An AV1 encoder is timed only if it works and no hardware row
  // was kept; in the VA-API case it works but is dropped untimed.
  const std::vector<Case> cases = {
      {"no hardware: only the software rows are tried", true, everything, true,
       {"svtav1enc", "x265enc", "x264enc", "openh264enc"},
       {"svtav1enc"},
       {"svtav1enc", "x265enc", "x264enc", "openh264enc"}},
      {"a kept NVENC row skips the VA-API rows; AV1 goes without a test", false, everything, true,
       {"nvh265enc", "nvh264enc", "svtav1enc", "x265enc", "x264enc", "openh264enc"},
       {},
       {"nvh265enc", "nvh264enc", "x265enc", "x264enc", "openh264enc"}},
      {"one NVENC row is enough to skip VA-API", false, {"nvh264enc", "vah264enc", "x264enc"}, true,
       {"nvh265enc", "nvh264enc", "svtav1enc", "x265enc", "x264enc", "openh264enc"},
       {},
       {"nvh264enc", "x264enc"}},
      {"VA-API without NVENC is kept and drops AV1", false, {"vah265enc", "vah264enc", "svtav1enc", "x264enc"}, true,
       {"nvh265enc", "nvh264enc", "vah265enc", "vah264enc", "svtav1enc", "x265enc", "x264enc", "openh264enc"},
       {},
       {"vah265enc", "vah264enc", "x264enc"}},
      {"no GPU: a slow AV1 encoder is dropped", false, {"svtav1enc", "x264enc", "openh264enc"}, false,
       {"nvh265enc", "nvh264enc", "vah265enc", "vah264enc", "svtav1enc", "x265enc", "x264enc", "openh264enc"},
       {"svtav1enc"},
       {"x264enc", "openh264enc"}},
      {"nothing works", false, {}, true,
       {"nvh265enc", "nvh264enc", "vah265enc", "vah264enc", "svtav1enc", "x265enc", "x264enc", "openh264enc"},
       {},
       {}},
  };
  for (const auto& c : cases) {
    // A new fake for each case starts with empty records, so calls from one case cannot leak into
    // the next.
    FakeProbes fake;
    fake.working = c.working;
    fake.fast = c.fast;
    const auto kept = discover(c.no_hardware, fake.probes());
    EXPECT_EQ(fake.probed, c.probed) << c.what;
    EXPECT_EQ(fake.timed, c.timed) << c.what;
    EXPECT_EQ(elements(kept), c.kept) << c.what;
  }
}

TEST(CaptureContext, DiscoversOnceForConcurrentCallers) {
  // Declared before the context so that it is destroyed after it, since the context holds
  // callbacks pointing here.
  FakeProbes fake;
  fake.working = {"nvh264enc", "x264enc"};
  // With no_hardware set, nvh264enc must stay out of the results even though the fake says it
  // works.
  CaptureContext context(true, fake.probes());
  EXPECT_TRUE(context.no_hardware());
  EXPECT_TRUE(fake.probed.empty());  // nothing before the first call

  std::vector<std::thread> callers;
  // Sized before the threads start, so each one writes its own slot without a lock and nothing is
  // reallocated. The index is captured by value because the loop variable keeps changing.
  std::vector<Names> seen(4);
  for (int i = 0; i < 4; ++i) callers.emplace_back([&, i] { seen[i] = elements(context.candidates()); });
  // The joins must precede any reading of seen or fake.probed.
  for (auto& t : callers) t.join();
  for (const auto& s : seen) EXPECT_EQ(s, Names{"x264enc"});
  EXPECT_EQ(elements(context.candidates()), Names{"x264enc"});
  // Five calls to candidates led to four probes, one per software row, so discovery ran once.
  // Nothing is timed because svtav1enc does not work here.
  EXPECT_EQ(fake.probed, (Names{"svtav1enc", "x265enc", "x264enc", "openh264enc"}));
}

TEST(Throughput, FramesPerSecondFromTheStamps) {
  const FrameStamp t0 = std::chrono::steady_clock::now();
  std::vector<FrameStamp> spread;
  // The loop makes 11 stamps 10 ms apart. The rate counts intervals, not stamps: 10 over 0.1 s
  // gives 100 frames per second.
  for (int i = 0; i <= 10; ++i) spread.push_back(t0 + i * 10ms);
  auto fps = throughput_fps(spread);
  ASSERT_TRUE(fps);
  EXPECT_NEAR(*fps, 100.0, 1e-9);

  // Equal stamps span no time at all, yet the result stays finite: 10000 equals 10 intervals over
  // 1 ms.
  auto same = throughput_fps(std::vector<FrameStamp>(11, t0));
  ASSERT_TRUE(same);
  EXPECT_NEAR(*same, 10000.0, 1e-6);

  // Dropping one stamp leaves 10, which is too few for a rate; the error reports how many stamps
  // there were.
  spread.pop_back();
  auto few = throughput_fps(spread);
  ASSERT_FALSE(few);
  EXPECT_EQ(few.error(), "only 10 frames came out");
  EXPECT_EQ(throughput_fps({}).error(), "only 0 frames came out");
}

TEST(Throughput, RealTestLogsTheMeasuredRateOrTheFailure) {
  ASSERT_TRUE(ovist_engine::transcode::init());
  CapturedLog log;
  // The row is picked by position, so the next assertion stops the test if the table order shifts.
  const EncoderCandidate x264 = kCandidates[6];
  ASSERT_STREQ(x264.element, "x264enc");
  const bool fast = probe_throughput(x264);
  auto measured = log.matching({"INFO ovist_capture::encoder: CPU encoder throughput", "encoder=x264enc", "fps=",
                                "needed=90"});
  ASSERT_EQ(measured.size(), 1u);
  EXPECT_EQ(log.matching({"throughput unknown"}).size(), 0u);
  (void)fast;  // the speed depends on the machine

  const EncoderCandidate missing = kCandidates[0];
  // An encoder that cannot be created counts as too slow, and the reason goes to the log as a
  // warning. This holds where nvh265enc is not installed.
  EXPECT_FALSE(probe_throughput(missing));
  EXPECT_EQ(log.matching({"WARN ovist_capture::encoder: CPU encoder throughput unknown", "encoder=nvh265enc",
                          "err=\"GStreamer element nvh265enc is not installed\""})
                .size(),
            1u);
}

bool installed(const char* factory) {
  // The lookup returns a reference that must be released. Afterwards the pointer is only compared
  // with null, never dereferenced.
  GstElementFactory* f = gst_element_factory_find(factory);
  if (f) gst_object_unref(f);
  return f != nullptr;
}

TEST(EncoderDiscovery, RealDiscoveryOnThisMachine) {
  auto context = CaptureContext::create(false);
  ASSERT_TRUE(context) << context.error().display();
  // Any of these could join the kept list or change which rows are tried, so the fixed expectation
  // below holds only without them.
  for (const char* other : {"nvh265enc", "nvh264enc", "vah265enc", "vah264enc", "svtav1enc"}) {
    if (installed(other)) GTEST_SKIP() << other << " is installed on this machine";
  }
  EXPECT_EQ(elements((*context)->candidates()), (Names{"x265enc", "x264enc", "openh264enc"}));
}

TEST(CaptureContext, FrameworkVersionAsGstInspectShowsIt) {
  auto context = CaptureContext::create(true);
  ASSERT_TRUE(context) << context.error().display();
  EXPECT_TRUE((*context)->no_hardware());
  const auto inspect = testing::run_command({"gst-inspect-1.0", "--version"});
  ASSERT_EQ(inspect.status, 0) << inspect.err;
  // The trailing newline makes the whole version match; without it a shortened version such as 1.2
  // would be found inside 1.24.
  EXPECT_NE(inspect.out.find("GStreamer " + media_framework_version() + "\n"), std::string::npos) << inspect.out;
}

}  // namespace
}  // namespace ovist_capture::encoder
