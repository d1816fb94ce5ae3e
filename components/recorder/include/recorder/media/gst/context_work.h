// The GStreamer backend's real work, all of it over the once-created capture context that every
// work item shares: captures, every job (cuts, thumbnails, exports, derivatives), level meters
// and audio tests, each a call of the capture or engine component made on a pool thread.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "capture/encoder/context.h"
#include "recorder/media/gst/backend.h"

namespace ovist_recorder::media::gst {

class ContextWork final : public GstWork {
 public:
  // Initialises GStreamer through the capture context (once per process); fails with the
  // capture error's chain text.
  static std::expected<std::shared_ptr<ContextWork>, std::string> create(bool no_hardware);

  // Over a context made elsewhere (tests choose its probes).
  static std::shared_ptr<ContextWork> over(std::shared_ptr<ovist_capture::encoder::CaptureContext> context) {
    return std::shared_ptr<ContextWork>(new ContextWork(std::move(context)));
  }

  // The chosen hardware encoder (none with `no_hardware`) and the CPU encoder.
  RuntimeEncoders encoder_summary();
  std::vector<ovist_protocol::status::GpuInfo> list_gpus();

  ovist_protocol::status::CaptureDevices capture_devices() override;
  std::vector<ovist_protocol::status::MonitorInfo> list_monitors() override;
  MediaResult<StartedCapture> start_capture(const CaptureConfig& config, const ovist_runtime::Executor& ex,
                                            ovist_runtime::BlockingPool& blocking) override;
  MediaResult<JobOutput> run_job(const JobRequest& request, const ProgressReporter& progress,
                                 const CancelFlag& cancel) override;
  std::expected<std::unique_ptr<OpenMeter>, std::string> open_meter(const std::vector<MeterTrack>& tracks,
                                                                    LevelCallback levels) override;
  std::expected<std::optional<std::chrono::nanoseconds>, std::string> record_audio_test(
      const std::vector<MeterTrack>& tracks, const std::filesystem::path& path, std::chrono::nanoseconds length,
      LevelCallback levels, const CancelFlag& cancel) override;

 private:
  explicit ContextWork(std::shared_ptr<ovist_capture::encoder::CaptureContext> context)
      : context_(std::move(context)) {}
  const std::shared_ptr<ovist_capture::encoder::CaptureContext> context_;
};

}  // namespace ovist_recorder::media::gst
