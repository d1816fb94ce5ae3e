// The GStreamer media backend: the facts found when GStreamer was loaded, answered at once, and
// every other operation run as one work item on the blocking pool whose failures map to fixed
// texts. The work itself sits behind `GstWork` (the capture component's calls; tests put a twin
// there). Shared by every task; immutable after construction.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "recorder/media/backend.h"
#include "recorder/media/gst/errors.h"
#include "recorder/media/gst/track_levels.h"
#include "recorder/media/levels.h"
#include "runtime/blocking.h"

namespace ovist_recorder::media::gst {

// A flag a running job or audio test polls; raised when whoever awaits the work gives up.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// An open audio meter of the capture component; destroying it closes the meter (blocking).
class OpenMeter {
 public:
  virtual ~OpenMeter() = default;
  virtual void set_track_volume(std::size_t track, float gain) = 0;
};

// The blocking calls behind the backend, each run on a pool thread. They may throw: the pool
// reports it as a failed task.
class GstWork {
 public:
  virtual ~GstWork() = default;
  virtual ovist_protocol::status::CaptureDevices capture_devices() = 0;
  virtual std::vector<ovist_protocol::status::MonitorInfo> list_monitors() = 0;
  // Starts the session and hands it to the capture task on `ex`.
  virtual MediaResult<StartedCapture> start_capture(const CaptureConfig& config, const ovist_runtime::Executor& ex,
                                                    ovist_runtime::BlockingPool& blocking) = 0;
  virtual MediaResult<JobOutput> run_job(const JobRequest& request, const ProgressReporter& progress,
                                         const CancelFlag& cancel) = 0;
  // The capture error's chain text on failure.
  virtual std::expected<std::unique_ptr<OpenMeter>, std::string> open_meter(const std::vector<MeterTrack>& tracks,
                                                                            LevelCallback levels) = 0;
  // The recorded length, or nothing when `cancel` stopped it early; the chain text on failure.
  virtual std::expected<std::optional<std::chrono::nanoseconds>, std::string> record_audio_test(
      const std::vector<MeterTrack>& tracks, const std::filesystem::path& path, std::chrono::nanoseconds length,
      LevelCallback levels, const CancelFlag& cancel) = 0;
};

// An audio test's file: the extension replaced by (or, without one, given) "m4a".
std::filesystem::path audio_test_file(const std::filesystem::path& requested);
// Seconds × 1,000,000 + nanoseconds ÷ 1,000, limited to the largest signed 64-bit value.
std::int64_t duration_micros(std::chrono::nanoseconds length);

struct GstFacts {
  std::vector<ovist_protocol::status::GpuInfo> gpus;
  ovist_protocol::status::MediaRuntime runtime;
  std::optional<ovist_protocol::status::EncoderInfo> hardware_encoder;
  std::optional<ovist_protocol::status::EncoderInfo> cpu_encoder;
};

class GstBackend final : public MediaBackend {
 public:
  GstBackend(GstFacts facts, std::shared_ptr<GstWork> work, ovist_runtime::BlockingPool& blocking);

  const GstFacts& facts() const { return facts_; }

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
  const GstFacts facts_;
  const std::shared_ptr<GstWork> work_;
  ovist_runtime::BlockingPool& blocking_;
};

}  // namespace ovist_recorder::media::gst
