// The GStreamer backend over a twin of its blocking work: the texts of failed pool tasks and of
// the work's own failures, the audio test's file and length, the meter's gain lookup and release.
#include "recorder/media/gst/backend.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "runtime/runtime.h"
#include "test_support.h"

namespace ovist_recorder::media::gst {
namespace {

namespace status = ovist_protocol::status;
using ovist_runtime::Task;

// A gate a meter's close waits on, so a test can tell where and when the close ran.
struct CloseGate {
  std::mutex m;
  std::condition_variable cv;
  // Starts open, so a meter closes without waiting unless a test shuts the gate first.
  bool open = true;
  bool closed = false;
  // Compared with the test's own thread to tell a close that ran in place from one handed to
  // another thread.
  std::thread::id closed_on;
};

class TwinMeter final : public OpenMeter {
 public:
  // The gains go into a vector owned by the twin work, so the work must outlive the meter's use of
  // it. The gate is shared, because a close can still be running after the handle that began it is
  // gone.
  TwinMeter(std::vector<std::pair<std::size_t, float>>& gains, std::shared_ptr<CloseGate> gate)
      : gains_(gains), gate_(std::move(gate)) {}
  // Waits for the gate, then records the close while still holding the lock, so a test that sees
  // `closed` under the lock also sees the matching thread id. The notify wakes a test waiting for
  // the close to finish.
  ~TwinMeter() override {
    std::unique_lock lk(gate_->m);
    gate_->cv.wait(lk, [&] { return gate_->open; });
    gate_->closed = true;
    gate_->closed_on = std::this_thread::get_id();
    gate_->cv.notify_all();
  }
  // Records the index it is handed, so the test can check that the backend turned a track id into
  // the right position.
  void set_track_volume(std::size_t track, float gain) override { gains_.emplace_back(track, gain); }

 private:
  std::vector<std::pair<std::size_t, float>>& gains_;
  std::shared_ptr<CloseGate> gate_;
};

// Throws from every operation while `faulty`; otherwise answers what the test set.
class TwinWork final : public GstWork {
 public:
  // Atomic because the test thread sets it while the operations that read it run on pool threads.
  std::atomic<bool> faulty{false};
  // Has three outcomes: a recorded length, an empty optional for a cancelled test, or an error
  // text.
  std::expected<std::optional<std::chrono::nanoseconds>, std::string> test_outcome{std::chrono::nanoseconds(0)};
  std::optional<std::string> meter_failure;
  std::filesystem::path test_path;
  // Kept after the call returns, so a test can see what became of the flag once the operation
  // ended.
  CancelFlag test_cancel;
  std::vector<std::pair<std::size_t, float>> gains;
  std::shared_ptr<CloseGate> gate = std::make_shared<CloseGate>();

  status::CaptureDevices capture_devices() override {
    fault();
    status::CaptureDevices devices;
    // One monitor here and two from `list_monitors`, so a test can tell which of the two calls
    // produced an answer.
    devices.monitors.push_back(status::MonitorInfo{});
    return devices;
  }
  std::vector<status::MonitorInfo> list_monitors() override {
    fault();
    return {status::MonitorInfo{}, status::MonitorInfo{}};
  }
  MediaResult<StartedCapture> start_capture(const CaptureConfig&, const ovist_runtime::Executor&,
                                            ovist_runtime::BlockingPool&) override {
    fault();
    // Fails even when `faulty` is off, which gives the tests a failure reported by the work itself
    // to set beside one that was thrown.
    return std::unexpected(error::capture_start("monitor primary is not connected"));
  }
  MediaResult<JobOutput> run_job(const JobRequest&, const ProgressReporter&, const CancelFlag&) override {
    fault();
    return JobOutput{JobOutputs::File{"/out.mp4"}};
  }
  std::expected<std::unique_ptr<OpenMeter>, std::string> open_meter(const std::vector<MeterTrack>&,
                                                                    LevelCallback) override {
    fault();
    if (meter_failure) return std::unexpected(*meter_failure);
    return std::make_unique<TwinMeter>(gains, gate);
  }
  std::expected<std::optional<std::chrono::nanoseconds>, std::string> record_audio_test(
      const std::vector<MeterTrack>&, const std::filesystem::path& path, std::chrono::nanoseconds, LevelCallback,
      const CancelFlag& cancel) override {
    fault();
    test_path = path;
    test_cancel = cancel;
    // The flag must still be down while the recording runs; the test later checks that it is up
    // once the operation has ended.
    EXPECT_FALSE(cancel->load());
    return test_outcome;
  }

 private:
  void fault() const {
    // An exception, unlike a returned error, escapes the pool task, and its message must reappear
    // in the error text the caller gets.
    if (faulty) throw std::runtime_error("probe exploded");
  }
};

// The runtime is declared first and so destroyed last, after the backend that was built on its
// blocking pool.
struct Harness {
  ovist_runtime::Runtime rt{ovist_runtime::testing::small()};
  std::shared_ptr<TwinWork> work = std::make_shared<TwinWork>();
  std::shared_ptr<GstBackend> backend;

  Harness() {
    // Only the CPU encoder is filled in. The other facts keep their defaults, which the stored
    // facts test reads back as no hardware encoder, no GPUs and no missing plugins.
    GstFacts facts;
    facts.runtime.source = status::MediaRuntimeSource::system;
    facts.runtime.version = "1.22.0";
    facts.cpu_encoder.emplace();
    facts.cpu_encoder->name = "x264";
    facts.cpu_encoder->element = "x264enc";
    backend = std::make_shared<GstBackend>(std::move(facts), work, rt.blocking());
  }
};

// The order matters: "game" is index 0 and "mic" is index 1, and the gains test expects those
// numbers.
std::vector<MeterTrack> two_tracks() {
  std::vector<MeterTrack> tracks(2);
  tracks[0].id = "game";
  tracks[1].id = "mic";
  return tracks;
}

// The default length is 1'000'000 microseconds, one second. The twin ignores the length and
// answers with its preset outcome.
AudioTestRequest test_request(std::filesystem::path path, std::int64_t length_us = 1'000'000) {
  AudioTestRequest request{.id = {}, .tracks = two_tracks(), .length = ovist_protocol::MediaTime{length_us},
                           .path = std::move(path), .levels = levels::broadcast()};
  return request;
}

// Every operation once; the texts of its failures, or "ok".
Task<std::vector<std::string>> every_operation(std::shared_ptr<GstBackend> backend) {
  std::vector<std::string> texts;
  // Generic, because each operation returns a different result type and only success or the error
  // text matters here.
  const auto text_of = [](const auto& result) { return result ? std::string("ok") : result.error().display(); };
  auto devices = co_await backend->capture_devices();
  texts.push_back(text_of(devices));
  auto monitors = co_await backend->monitors();
  texts.push_back(text_of(monitors));
  CaptureConfig config;
  auto started = co_await backend->start_capture(std::move(config));
  texts.push_back(text_of(started));
  JobRequest request;
  ProgressReporter progress = [](float) {};
  auto job = co_await backend->run_job(std::move(request), std::move(progress));
  texts.push_back(text_of(job));
  auto tracks = two_tracks();
  auto publisher = levels::broadcast();
  auto meter = co_await backend->open_meter(std::move(tracks), std::move(publisher));
  texts.push_back(text_of(meter));
  auto test = test_request("/t/test.wav", 1'000'000);
  // Operations are awaited one at a time, so the texts come back in this fixed order, which the
  // expected lists below must follow.
  auto recorded = co_await backend->start_audio_test(std::move(test));
  texts.push_back(text_of(recorded));
  co_return texts;
}

TEST(GstBackend, AFailedPoolTaskGivesEachOperationsTextAndTheBackendStaysUsable) {
  Harness h;
  h.work->faulty = true;
  const auto failed = h.rt.block_on(every_operation(h.backend));
  // The task's own id stands between prefix and ending and is not fixed, so each text is checked
  // from both ends instead of as a whole.
  const std::vector<std::string> prefixes{
      "media pipeline error: device probe failed: task ", "media pipeline error: display probe failed: task ",
      "capture failed to start: capture start failed: task ", "media pipeline error: job task failed: task ",
      "media pipeline error: meter task failed: task ",      "media pipeline error: audio test task failed: task ",
  };
  ASSERT_EQ(failed.size(), prefixes.size());
  for (std::size_t i = 0; i < prefixes.size(); ++i) {
    EXPECT_TRUE(failed[i].starts_with(prefixes[i])) << failed[i];
    EXPECT_TRUE(failed[i].ends_with(" panicked with message \"probe exploded\"")) << failed[i];
  }

  // The same backend and pool are used again, to show that six thrown failures left neither of
  // them unusable.
  h.work->faulty = false;
  const auto again = h.rt.block_on(every_operation(h.backend));
  // The third text lacks the "capture start failed: task" part seen above, because this time the
  // work returned an error and did not throw.
  EXPECT_EQ(again, (std::vector<std::string>{"ok", "ok", "capture failed to start: monitor primary is not connected",
                                             "ok", "ok", "ok"}));
  EXPECT_EQ(h.rt.block_on(h.backend->capture_devices())->monitors.size(), 1u);
  EXPECT_EQ(h.rt.block_on(h.backend->monitors())->size(), 2u);
}

TEST(GstBackend, TheStoredFactsAnswerAtOnce) {
  Harness h;
  const auto runtime = h.rt.block_on(h.backend->media_runtime());
  ASSERT_TRUE(runtime);
  EXPECT_EQ(runtime->version, "1.22.0");
  EXPECT_TRUE(runtime->missing_plugins.empty());
  const auto encoders = h.rt.block_on(h.backend->runtime_info());
  EXPECT_FALSE(encoders.encoder);
  ASSERT_TRUE(encoders.cpu_encoder);
  EXPECT_EQ(encoders.cpu_encoder->element, "x264enc");
  EXPECT_TRUE(h.rt.block_on(h.backend->gpus()).empty());
}

TEST(GstBackend, AnAudioTestRecordsToM4aAndReportsMicroseconds) {
  Harness h;
  // That is 2.5 seconds and 123 nanoseconds. The answer below is 2'500'000 microseconds, so the
  // odd 123 nanoseconds are dropped, not rounded up.
  h.work->test_outcome = std::optional(std::chrono::seconds(2) + std::chrono::nanoseconds(500'000'123));
  auto wav = test_request("/t/test.wav", 2'000'000);
  const auto recorded = h.rt.block_on(h.backend->start_audio_test(std::move(wav)));
  ASSERT_TRUE(recorded) << recorded.error().display();
  EXPECT_EQ(recorded->path, "/t/test.m4a");
  // The work must be given the same changed path that the caller is told, or the caller would look
  // for a file that was never written.
  EXPECT_EQ(h.work->test_path, "/t/test.m4a");
  EXPECT_EQ(recorded->duration.value, 2'500'000);
  // The operation is over: its guard raised the flag.
  EXPECT_TRUE(h.work->test_cancel->load());

  // A path with no extension gains `.m4a`; one that has an extension gets it replaced.
  auto bare = test_request("/t/test", 2'000'000);
  EXPECT_EQ(h.rt.block_on(h.backend->start_audio_test(std::move(bare)))->path, "/t/test.m4a");

  // An empty optional is no error for the work, but the backend has no recording to report and
  // turns it into a cancellation error.
  h.work->test_outcome = std::optional<std::chrono::nanoseconds>{};
  auto stopped = test_request("/t/a.wav");
  EXPECT_EQ(h.rt.block_on(h.backend->start_audio_test(std::move(stopped))).error().display(),
            "media pipeline error: the audio test was cancelled");

  // The work's own text passes through unchanged behind the general prefix, with no mention of a
  // failed task.
  h.work->test_outcome = std::unexpected(std::string("GStreamer element avenc_aac is not installed"));
  auto failing = test_request("/t/a.wav");
  EXPECT_EQ(h.rt.block_on(h.backend->start_audio_test(std::move(failing))).error().display(),
            "media pipeline error: GStreamer element avenc_aac is not installed");
}

TEST(GstBackend, DurationsBecomeMicrosecondsAndSaturate) {
  struct Case {
    std::chrono::nanoseconds in;
    std::int64_t out;
  };
  // Whole microseconds are kept and the rest is cut off, so 999 nanoseconds give 0. The largest
  // input simply divides by 1000 and still fits.
  const Case cases[] = {
      {std::chrono::seconds(2) + std::chrono::nanoseconds(500'000'123), 2'500'000},
      {std::chrono::nanoseconds(999), 0},
      {std::chrono::nanoseconds(0), 0},
      {std::chrono::nanoseconds(std::numeric_limits<std::int64_t>::max()), std::numeric_limits<std::int64_t>::max() / 1000},
  };
  for (const auto& c : cases) EXPECT_EQ(duration_micros(c.in), c.out) << c.in.count();
  // Only the last extension is replaced, so the dot inside `b.c` survives.
  EXPECT_EQ(audio_test_file("/a/b.c.wav"), "/a/b.c.m4a");
}

TEST(GstBackend, AMeterThatCannotOpenShowsTheCaptureStartTextAroundTheChain) {
  Harness h;
  // The work returns this error, so it is shown as a capture start failure. A thrown one reads
  // "meter task failed" instead.
  h.work->meter_failure = "no audio track to open";
  const auto meter = h.rt.block_on(h.backend->open_meter({}, levels::broadcast()));
  ASSERT_FALSE(meter);
  EXPECT_EQ(meter.error().display(), "capture failed to start: no audio track to open");
}

Task<bool> set_gains_and_drop(std::unique_ptr<MeterHandle> meter, std::shared_ptr<CloseGate> gate) {
  meter->set_gain("mic", 0.5);
  // No track has this id, so the call must do nothing: it may neither fail nor reach the meter.
  meter->set_gain("nobody", 2.0);
  meter->set_gain("game", 1.5);
  meter.reset();  // inside the runtime: returns while the close is still held at the gate
  std::lock_guard lk(gate->m);
  // The gate is still shut here, so a true value would mean the close had not waited for it.
  co_return gate->closed;
}

TEST(GstBackend, GainsGoToTheTrackOfThatIdAndAReleaseInsideTheRuntimeReturnsAtOnce) {
  Harness h;
  auto meter = h.rt.block_on(h.backend->open_meter(two_tracks(), levels::broadcast()));
  ASSERT_TRUE(meter) << meter.error().display();
  {
    // Shut only after the meter is open, so the next close is held until the test lets it go.
    std::lock_guard lk(h.work->gate->m);
    h.work->gate->open = false;
  }
  // If the release waited for the close, this call would hang, since the gate is opened only after
  // it returns.
  EXPECT_FALSE(h.rt.block_on(set_gains_and_drop(std::move(*meter), h.work->gate)));
  // Recorded in call order: "mic" as index 1, then "game" as index 0. The unknown id leaves no
  // entry.
  EXPECT_EQ(h.work->gains, (std::vector<std::pair<std::size_t, float>>{{1, 0.5F}, {0, 1.5F}}));
  {
    std::unique_lock lk(h.work->gate->m);
    h.work->gate->open = true;
    h.work->gate->cv.notify_all();
    // The close runs on its own time, so the test waits for it, with a limit so that a lost close
    // fails the test and does not hang it.
    ASSERT_TRUE(h.work->gate->cv.wait_for(lk, ovist_runtime::testing::kHangGuard, [&] { return h.work->gate->closed; }));
    EXPECT_NE(h.work->gate->closed_on, std::this_thread::get_id());
  }

  // Outside the runtime the close runs in place.
  auto second = h.rt.block_on(h.backend->open_meter(two_tracks(), levels::broadcast()));
  ASSERT_TRUE(second);
  // The first meter left this true, so without clearing it the next check would pass even if the
  // second close never ran. The gate is still open, so this close does not block the test's
  // thread.
  h.work->gate->closed = false;
  second->reset();
  EXPECT_TRUE(h.work->gate->closed);
  EXPECT_EQ(h.work->gate->closed_on, std::this_thread::get_id());
}

TEST(GstBackend, TheLevelCallbackNamesTheTrackAndIgnoresAnIndexBeyondTheList) {
  const auto publisher = levels::broadcast();
  auto rx = publisher.subscribe();
  const auto callback = track_level_callback({"game", "mic"}, publisher);
  // Two names give the valid indexes 0 and 1, so 2 is the first one past the end and must be
  // dropped quietly.
  callback(2, -1.0F, -2.0F);
  callback(1, -3.0F, -6.0F);
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  callback(1, -4.0F, -8.0F);  // a second reading of a pending track, past the batch interval
  auto batch = rx.try_recv();
  ASSERT_TRUE(batch);
  // One entry, although the callback ran three times: the bad index added nothing, and the two
  // "mic" readings did not become two entries in the batch.
  ASSERT_EQ(batch->size(), 1u);
  EXPECT_EQ((*batch)[0].track_id.value, "mic");
}

}  // namespace
}  // namespace ovist_recorder::media::gst
