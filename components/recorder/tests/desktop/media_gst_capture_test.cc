// GStreamer captures through the backend on the test desktop: the primary monitor recorded into
// sealed segments with a statistics sample a second, a clean stop, a dropped control, a game
// target without a window, a mute of a track it lacks, and stand-in encoders that fail at once or never let end of stream pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "capture/encoder/context.h"
#include "support/captured_log.h"
#include "engine/store.h"
#include "recorder/media/gst/backend.h"
#include "recorder/media/gst/context_work.h"
#include "runtime/runtime.h"
#include "runtime/time.h"
#include "session_fakes.h"
#include "temp_dir.h"
#include "test_support.h"

namespace ovist_recorder::media::gst {

using ovist_runtime::testing::CapturedLog;
namespace {

namespace fs = std::filesystem;
using ovist_runtime::Task;
using namespace std::chrono_literals;

struct Harness {
  testing::TempDir dir;
  ovist_runtime::Runtime rt{ovist_runtime::testing::small()};
  std::shared_ptr<GstBackend> backend;

  // Without an encoder name, the capture's context keeps only x264; with one, only that stand-in
  // as the hardware encoder. Neither probes.
  explicit Harness(std::string_view hardware = {}) {
    // Initialises GStreamer.
    EXPECT_TRUE(ovist_capture::encoder::CaptureContext::create(true));
    ovist_capture::testing::register_fake_encoders();
    const std::string kept = hardware.empty() ? std::string("x264enc") : std::string(hardware);
    ovist_capture::encoder::EncoderProbes probes{
        [kept](const ovist_capture::encoder::EncoderCandidate& c) { return c.element == kept; },
        [](const ovist_capture::encoder::EncoderCandidate&) { return false; }};
    auto work = ContextWork::over(
        std::make_shared<ovist_capture::encoder::CaptureContext>(hardware.empty(), std::move(probes)));
    backend = std::make_shared<GstBackend>(GstFacts{}, std::move(work), rt.blocking());
  }

  CaptureConfig config(CaptureTarget target) const {
    ovist_engine::index::IndexState state;
    state.session_id = ovist_protocol::SessionId::parse("0190c3de-0000-7000-8000-0000000000bb").value();
    auto store = std::make_shared<ovist_engine::store::FolderSegmentStore>(dir.path());
    CaptureConfig c;
    c.target = std::move(target);
    c.height = 240;
    c.fps = 10;
    c.encoder = ovist_protocol::settings::EncoderPreference::cpu;
    c.index = ovist_engine::index::SegmentIndex::new_shared(std::move(state), std::move(store), std::nullopt);
    c.segment = ovist_protocol::MediaTime{1'000'000};
    return c;
  }
};

struct Seen {
  std::vector<std::size_t> kinds;  // the CaptureEvent alternatives in order
  std::vector<std::int64_t> live_edges;
  std::vector<fs::path> sealed;
  std::vector<std::string> failures;
  bool ended = false;
};

void note(Seen& seen, CaptureEvent& e) {
  seen.kinds.push_back(e.value.index());
  if (auto* s = std::get_if<CaptureEvent::Stats>(&e.value)) seen.live_edges.push_back(s->live_edge.value);
  if (auto* s = std::get_if<CaptureEvent::SegmentSealed>(&e.value)) seen.sealed.push_back(s->path);
  if (auto* f = std::get_if<CaptureEvent::Failed>(&e.value)) {
    seen.failures.push_back(f->problem.get<ovist_protocol::status::ProblemKinds::CaptureLost>()->detail);
  }
}

// Records for `span`, then stops (or, with `drop`, lets go of the control) and reads to the end;
// `before_stop` is handed the control just before.
Task<std::expected<Seen, std::string>> record(std::shared_ptr<GstBackend> backend, CaptureConfig config,
                                              std::chrono::milliseconds span, bool drop,
                                              std::function<void(CaptureControl&)> before_stop = {}) {
  auto started = co_await backend->start_capture(std::move(config));
  if (!started) co_return std::unexpected(started.error().display());
  Seen seen;
  if (started->tracks.empty() || started->speed != 1.0 || started->tick != std::chrono::seconds(1)) {
    co_return std::unexpected(std::string("unexpected capture shape"));
  }
  const auto until = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < until) {
    auto step = ovist_runtime::time::sleep(20ms);
    co_await std::move(step);
    while (auto e = started->events.try_recv()) note(seen, *e);
  }
  seen.kinds.push_back(99);  // the stop
  if (before_stop) before_stop(*started->control);
  if (drop) {
    started->control.reset();
  } else {
    started->control->stop();
    started->control->stop();
  }
  for (;;) {
    auto next = co_await started->events.recv();
    if (!next) break;
    note(seen, *next);
  }
  seen.ended = true;
  co_return seen;
}

TEST(GstCapture, ThePrimaryMonitorSealsSegmentsSendsStatsEachSecondAndStopsCleanly) {
  Harness h;
  auto seen = h.rt.block_on(record(h.backend, h.config({CaptureTarget::PrimaryMonitor{}}), 2500ms, false));
  ASSERT_TRUE(seen) << seen.error();
  EXPECT_TRUE(seen->failures.empty()) << seen->failures.front();
  ASSERT_GE(seen->live_edges.size(), 1u);
  // Measured from the task's start, about a second apart.
  EXPECT_GE(seen->live_edges.front(), 800'000);
  EXPECT_LT(seen->live_edges.front(), 2'500'000);
  ASSERT_GE(seen->sealed.size(), 2u);
  for (const auto& path : seen->sealed) EXPECT_TRUE(fs::exists(path)) << path;
  // The last segment is sealed after the stop.
  const auto stop = std::find(seen->kinds.begin(), seen->kinds.end(), 99);
  EXPECT_NE(std::find(stop, seen->kinds.end(), 2u), seen->kinds.end());
}

TEST(GstCapture, DroppingTheControlStopsTheCapture) {
  Harness h;
  auto seen = h.rt.block_on(record(h.backend, h.config({CaptureTarget::PrimaryMonitor{}}), 600ms, true));
  ASSERT_TRUE(seen) << seen.error();
  EXPECT_TRUE(seen->ended);
  EXPECT_TRUE(seen->failures.empty());
}

TEST(GstCapture, MutingATrackTheCaptureDoesNotHaveOnlyWarns) {
  CapturedLog log;
  Harness h;
  auto mute_unknown = [](CaptureControl& control) { control.set_track_mute("no-such-track", true); };
  auto seen = h.rt.block_on(record(h.backend, h.config({CaptureTarget::PrimaryMonitor{}}), 600ms, false, mute_unknown));
  ASSERT_TRUE(seen) << seen.error();
  EXPECT_TRUE(seen->failures.empty());
  EXPECT_EQ(log.matching({"WARN", "cannot mute an audio track the capture does not have", "no-such-track"}).size(), 1u)
      << ::testing::PrintToString(log.lines());
}

TEST(GstCapture, AGameWithoutAWindowRecordsThePrimaryMonitorUnlessTheWindowIsRequired) {
  Harness h;
  CapturedLog log;
  auto required = h.rt.block_on(record(h.backend, h.config({CaptureTarget::Window{4242, true}}), 0ms, false));
  ASSERT_FALSE(required);
  EXPECT_EQ(required.error(), "capture failed to start: process 4242 has no window to record");

  auto fallback = h.rt.block_on(record(h.backend, h.config({CaptureTarget::Window{4242, false}}), 300ms, false));
  ASSERT_TRUE(fallback) << fallback.error();
  EXPECT_EQ(log.matching({"INFO ovist_recorder::media::gst: game has no window yet; recording the primary monitor",
                          "pid=4242"})
                .size(),
            1u);
}

TEST(GstCapture, AFailureInTheFirstSecondSendsFailedWithNoStatsBeforeIt) {
  Harness h(ovist_capture::testing::kFailingEncoder);
  auto config = h.config({CaptureTarget::PrimaryMonitor{}});
  config.encoder = ovist_protocol::settings::EncoderPreference::hardware;
  config.codec = ovist_protocol::settings::VideoCodec::hevc;
  auto seen = h.rt.block_on(record(h.backend, std::move(config), 1500ms, false));
  ASSERT_TRUE(seen) << seen.error();
  ASSERT_EQ(seen->failures.size(), 1u);
  EXPECT_NE(seen->failures[0].find("the device stopped encoding"), std::string::npos) << seen->failures[0];
  // Failed comes first of all (no Stats before it) and is the last thing sent before the stop.
  constexpr auto kStats = 0u;
  const auto failed = std::find(seen->kinds.begin(), seen->kinds.end(), 1u);
  ASSERT_NE(failed, seen->kinds.end());
  EXPECT_EQ(std::find(seen->kinds.begin(), failed, kStats), failed);
  EXPECT_EQ(std::find(failed + 1, seen->kinds.end(), kStats), seen->kinds.end());
  EXPECT_TRUE(seen->ended);
}

TEST(GstCapture, APipelineThatNeverReachesEndOfStreamIsForcedAndItsEventsStillDrained) {
  Harness h(ovist_capture::testing::kEndlessEncoder);
  CapturedLog log;
  auto config = h.config({CaptureTarget::PrimaryMonitor{}});
  config.encoder = ovist_protocol::settings::EncoderPreference::hardware;
  auto seen = h.rt.block_on(record(h.backend, std::move(config), 1500ms, false));
  ASSERT_TRUE(seen) << seen.error();
  EXPECT_EQ(log.with("capture did not finish within 10s; forcing stop").size(), 1u);
  EXPECT_TRUE(seen->failures.empty()) << seen->failures.front();
  EXPECT_EQ(log.with("capture stopped without finalising its last segment").size(), 1u);
  EXPECT_TRUE(seen->ended);
  // What was sealed before the stop was forwarded; nothing sealed lies unreported.
  for (const auto& path : seen->sealed) EXPECT_TRUE(fs::exists(path)) << path;
}

}  // namespace
}  // namespace ovist_recorder::media::gst
