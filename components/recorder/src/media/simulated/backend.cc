// The simulated backend's answers. The queries and the capture start complete at once, without
// the blocking pool; jobs, meters and audio tests hand their bodies to the simulated modules.
#include "recorder/media/simulated/backend.h"

#include <fmt/format.h>

#include <algorithm>

#include "recorder/media/simulated/audio_test.h"
#include "recorder/media/simulated/capture.h"
#include "recorder/media/simulated/jobs.h"
#include "recorder/media/simulated/meter.h"

namespace ovist_recorder::media::simulated {
namespace {

namespace status = ovist_protocol::status;
using ovist_protocol::settings::VideoCodec;
using ovist_runtime::Task;

// Answers the backend's questions from fixed data and hands longer work to other tasks. The
// constructor builds the encoder and monitor data, and the queries return copies of it.
// start_capture() makes the channels, the clock and the meter, spawns run_capture() on the
// caller's executor and returns the ends that the caller keeps. Jobs, meters and audio tests first
// note what was asked for in state_, under its lock, and then start their work.
constexpr const char* kDisplayId = "simulated-display";

status::EncoderInfo hardware_encoder() {
  return {.vendor = status::EncoderVendor::software,
          .name = "Simulated encoder",
          .codecs = {VideoCodec::h264, VideoCodec::hevc, VideoCodec::av1},
          .element = "simulated"};
}

status::EncoderInfo cpu_encoder() {
  return {.vendor = status::EncoderVendor::software,
          .name = "Simulated CPU encoder",
          .codecs = {VideoCodec::h264},
          .element = "simulated-cpu"};
}

}  // namespace

std::vector<status::MonitorInfo> monitors() {
  return {status::MonitorInfo{.id = kDisplayId,
                              .name = fmt::format("Simulated display {}", kDisplayId),
                              .width = 1920,
                              .height = 1080,
                              .x = 0,
                              .y = 0,
                              .primary = true,
                              .adapter = "Simulated adapter"}};
}

// The qualified simulated::monitors() picks the free function above. A plain monitors() would find
// the member coroutine of the same name.
SimulatedBackend::SimulatedBackend(double speed, ovist_runtime::BlockingPool* blocking)
    : speed_(speed), blocking_(blocking), encoder_(hardware_encoder()), monitors_(simulated::monitors()) {}

// speed_ keeps the value it was given. The floor is applied on each read, so the clock, the step
// period and the audio test wait work from the same floored value.
double SimulatedBackend::speed() const { return std::max(speed_, kMinSpeed); }

Task<RuntimeEncoders> SimulatedBackend::runtime_info() { co_return RuntimeEncoders{encoder_, cpu_encoder()}; }

Task<std::vector<status::GpuInfo>> SimulatedBackend::gpus() { co_return std::vector<status::GpuInfo>{}; }

// The answer is an empty optional and not a default MediaRuntime, so a caller can tell that there
// is none to describe.
Task<std::optional<status::MediaRuntime>> SimulatedBackend::media_runtime() {
  co_return std::optional<status::MediaRuntime>{};
}

Task<MediaResult<status::CaptureDevices>> SimulatedBackend::capture_devices() {
  status::CaptureDevices devices;
  // The CPU encoder is left out here and shows up in runtime_info(). An empty encoder_ gives an
  // empty list, not an error.
  if (encoder_) devices.encoders.push_back(*encoder_);
  {
    // The lock covers the copy of monitors_ and is released before the coroutine returns.
    std::lock_guard lk(m_);
    devices.monitors = monitors_;
  }
  co_return devices;
}

// Goes through capture_devices(), so both queries give the same list and the lock is taken in one
// place.
Task<MediaResult<std::vector<status::MonitorInfo>>> SimulatedBackend::monitors() {
  auto devices = co_await capture_devices();
  if (!devices) co_return std::unexpected(std::move(devices.error()));
  co_return std::move(devices->monitors);
}

Task<MediaResult<StartedCapture>> SimulatedBackend::start_capture(CaptureConfig config) {
  // advance() closes segments in a loop that moves on by this length. With zero or a negative
  // length that loop would never end, so such a config is refused before anything is set up.
  if (config.segment.value <= 0) co_return std::unexpected(MediaError{MediaError::Kind::capture_start, "segment length must be positive"});
  // Must be read before config is moved into the capture further down.
  auto tracks = capture_tracks(config);

  // Stays empty for a target that is not a window; run_capture() then has no release to wait for.
  std::optional<ovist_runtime::oneshot::Receiver<std::monostate>> window_release;
  if (const auto* window = std::get_if<CaptureTarget::Window>(&config.target.value)) {
    auto [tx, rx] = ovist_runtime::oneshot::channel<std::monostate>();
    // Held for the clean-up and the insert together, and released at the closing brace, before the
    // next co_await.
    std::lock_guard lk(waiters_m_);
    // Captures that ended no longer wait.
    std::erase_if(window_waiters_, [](const auto& waiter) { return waiter.second.is_closed(); });
    // Entries are added, not replaced, so several captures can wait under the same pid.
    window_waiters_.emplace_back(window->pid, std::move(tx));
    window_release.emplace(std::move(rx));
  }

  auto [events_tx, events_rx] = ovist_runtime::mpsc::channel<CaptureEvent>(kCaptureEventCapacity);
  auto [stop_tx, stop_rx] = ovist_runtime::oneshot::channel<std::monostate>();
  const auto ex = co_await boost::asio::this_coro::executor;
  MeterTask meter;
  // Without a publisher, meter stays default-built, and run_capture() can stop it in the same way.
  // The sources are collected while config still holds its audio tracks.
  if (config.levels) meter = MeterTask(ex, collect_sources(config.audio_tracks), *config.levels);
  // The capture's copy of the publisher goes with the meter task; the desk's hold with it.
  config.levels.reset();
  auto capture = std::make_unique<SimulatedCapture>(std::move(config), std::move(events_tx), kBytesPerSecond, blocking_);
  // The capture publishes into this clock and the caller reads the same one through
  // StartedCapture. It has to be set before the capture is moved into its task.
  auto clock = std::make_shared<SimulatedClock>(speed(), std::chrono::steady_clock::now());
  capture->set_clock(clock);
  // From here the task owns the capture. The caller is left with the event receiver, the control
  // and the clock.
  ovist_runtime::spawn(ex, run_capture(std::move(capture), speed(), std::move(window_release), std::move(stop_rx),
                                       std::move(meter)));

  std::unique_ptr<CaptureControl> control = std::make_unique<SimulatedControl>(std::move(stop_tx));
  StartedCapture started{std::move(tracks), speed(), step_period(speed()), std::move(events_rx), std::move(control),
                         nullptr, std::move(clock)};
  co_return started;
}

Task<MediaResult<JobOutput>> SimulatedBackend::run_job(JobRequest request, ProgressReporter progress) {
  // Checked first, because the log entry and the call below both dereference request.job.
  if (!request.job) co_return std::unexpected(MediaError::invalid_input("the request holds no media job"));
  {
    // Logged before the job runs, so a job that fails is in the log too, and before *request.job
    // is moved away.
    std::lock_guard lk(state_->m);
    state_->job_log.push_back(job_summary(*request.job));
  }
  // The copy lives in this coroutine's frame and so lasts until the awaited job has ended.
  auto hold = request.hold;
  auto done = co_await simulated::run_job(std::move(*request.job), std::move(progress), blocking_, request.files);
  co_return done;
}

Task<MediaResult<std::unique_ptr<MeterHandle>>> SimulatedBackend::open_meter(std::vector<MeterTrack> tracks,
                                                                             levels::LevelsPublisher levels) {
  {
    std::vector<std::string> ids;
    for (const auto& t : tracks) ids.push_back(t.id);
    std::lock_guard lk(state_->m);
    // Replaces the ids of the meter opened before, whereas the audio test log below grows by one
    // entry a test.
    state_->meter_tracks = std::move(ids);
  }
  auto sources = collect_sources(tracks);
  const auto ex = co_await boost::asio::this_coro::executor;
  // Built before sources is moved into the handle on the next line.
  MeterTask task(ex, sources, std::move(levels));
  std::unique_ptr<MeterHandle> handle = std::make_unique<SimulatedMeter>(std::move(sources), std::move(task), state_);
  co_return handle;
}

Task<MediaResult<AudioTestOutput>> SimulatedBackend::start_audio_test(AudioTestRequest request) {
  {
    std::vector<std::string> ids;
    for (const auto& t : request.tracks) ids.push_back(t.id);
    std::lock_guard lk(state_->m);
    state_->audio_test_log.push_back(std::move(ids));
  }
  // Worked out first, because request is moved into the call that follows.
  const auto wait = audio_test_wait(request.length, speed());
  auto done = co_await run_audio_test(std::move(request), wait, blocking_);
  co_return done;
}

}  // namespace ovist_recorder::media::simulated
