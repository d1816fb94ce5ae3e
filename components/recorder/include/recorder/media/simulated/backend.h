// The simulated media backend of `run --simulated`: one simulated display, a simulated hardware
// encoder (gone with --no-hardware-encoders) beside a simulated CPU encoder, no GPUs and no media
// runtime, so the rest of the recorder runs on a machine without capture hardware. Captures
// write placeholder segments, jobs work on their bytes, meters and audio tests make up levels.
// One shared object for the life of the process; any task.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "recorder/media/backend.h"
#include "recorder/media/simulated/state.h"
#include "runtime/blocking.h"
#include "runtime/oneshot.h"

namespace ovist_recorder::media::simulated {

// Bytes of one second of simulated media.
inline constexpr std::uint64_t kBytesPerSecond = 16384;

// The one simulated display.
std::vector<ovist_protocol::status::MonitorInfo> monitors();

class SimulatedBackend final : public MediaBackend {
 public:
  // `speed` is media seconds per wall-clock second; every use clamps it to at least 0.001.
  // File work goes to `blocking` (in place without one: only for tests of the queries).
  explicit SimulatedBackend(double speed, ovist_runtime::BlockingPool* blocking = nullptr);
  // Removes the simulated hardware encoder, as on a PC without a GPU encoder.
  void without_hardware_encoder() { encoder_.reset(); }

  double speed() const;
  const std::optional<ovist_protocol::status::EncoderInfo>& encoder() const { return encoder_; }
  // What the backend noted of its jobs, audio tests, gains and open meter.
  const std::shared_ptr<SimulatedState>& state() const { return state_; }

  ovist_runtime::Task<RuntimeEncoders> runtime_info() override;
  ovist_runtime::Task<std::vector<ovist_protocol::status::GpuInfo>> gpus() override;
  ovist_runtime::Task<std::optional<ovist_protocol::status::MediaRuntime>> media_runtime() override;
  ovist_runtime::Task<MediaResult<ovist_protocol::status::CaptureDevices>> capture_devices() override;
  ovist_runtime::Task<MediaResult<std::vector<ovist_protocol::status::MonitorInfo>>> monitors() override;
  ovist_runtime::Task<MediaResult<StartedCapture>> start_capture(CaptureConfig config) override;
  ovist_runtime::Task<MediaResult<JobOutput>> run_job(JobRequest request, ProgressReporter progress) override;
  ovist_runtime::Task<MediaResult<std::unique_ptr<MeterHandle>>> open_meter(std::vector<MeterTrack> tracks,
                                                                            levels::LevelsPublisher levels) override;
  ovist_runtime::Task<MediaResult<AudioTestOutput>> start_audio_test(AudioTestRequest request) override;

 private:
  double speed_;
  ovist_runtime::BlockingPool* blocking_;
  std::optional<ovist_protocol::status::EncoderInfo> encoder_;
  std::shared_ptr<SimulatedState> state_ = std::make_shared<SimulatedState>();
  mutable std::mutex m_;
  std::vector<ovist_protocol::status::MonitorInfo> monitors_;  // m_
  // One release signal per running capture of a game window; it fires when the backend goes.
  std::mutex waiters_m_;
  std::vector<std::pair<std::uint32_t, ovist_runtime::oneshot::Sender<std::monostate>>> window_waiters_;  // waiters_m_
};

}  // namespace ovist_recorder::media::simulated
