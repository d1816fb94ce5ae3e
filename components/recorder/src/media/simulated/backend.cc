// The simulated backend's answers. The queries complete at once, without the blocking pool;
// capture, jobs, meters and audio tests come with the simulated capture.
#include "recorder/media/simulated/backend.h"

#include <fmt/format.h>

#include <algorithm>

namespace ovist_recorder::media::simulated {
namespace {

namespace status = ovist_protocol::status;
using ovist_protocol::settings::VideoCodec;
using ovist_runtime::Task;

constexpr double kMinSpeed = 0.001;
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

SimulatedBackend::SimulatedBackend(double speed)
    : speed_(speed), encoder_(hardware_encoder()), monitors_(simulated::monitors()) {}

double SimulatedBackend::speed() const { return std::max(speed_, kMinSpeed); }

Task<RuntimeEncoders> SimulatedBackend::runtime_info() { co_return RuntimeEncoders{encoder_, cpu_encoder()}; }

Task<std::vector<status::GpuInfo>> SimulatedBackend::gpus() { co_return std::vector<status::GpuInfo>{}; }

Task<std::optional<status::MediaRuntime>> SimulatedBackend::media_runtime() {
  co_return std::optional<status::MediaRuntime>{};
}

Task<MediaResult<status::CaptureDevices>> SimulatedBackend::capture_devices() {
  status::CaptureDevices devices;
  if (encoder_) devices.encoders.push_back(*encoder_);
  {
    std::lock_guard lk(m_);
    devices.monitors = monitors_;
  }
  co_return devices;
}

Task<MediaResult<std::vector<status::MonitorInfo>>> SimulatedBackend::monitors() {
  auto devices = co_await capture_devices();
  if (!devices) co_return std::unexpected(std::move(devices.error()));
  co_return std::move(devices->monitors);
}

Task<MediaResult<StartedCapture>> SimulatedBackend::start_capture(CaptureConfig) {
  co_return std::unexpected(not_available("simulated capture"));
}

Task<MediaResult<JobOutput>> SimulatedBackend::run_job(JobRequest, ProgressReporter) {
  co_return std::unexpected(not_available("the simulated job runner"));
}

Task<MediaResult<std::unique_ptr<MeterHandle>>> SimulatedBackend::open_meter(std::vector<MeterTrack>, levels::LevelsPublisher) {
  co_return std::unexpected(not_available("the simulated audio meter"));
}

Task<MediaResult<AudioTestOutput>> SimulatedBackend::start_audio_test(AudioTestRequest) {
  co_return std::unexpected(not_available("the simulated audio test"));
}

}  // namespace ovist_recorder::media::simulated
