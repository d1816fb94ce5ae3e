// The GStreamer backend's work with jobs only, on the engine's builders (clip splits included):
// for the GStreamer job tests, the playback of a real clip and the save-replay benchmark, which
// need the runner but no capture, meter or audio test.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "recorder/media/gst/backend.h"
#include "recorder/media/gst/engine_calls.h"
#include "recorder/media/gst/pieces.h"
#include "recorder/media/gst/run_engine_job.h"

namespace ovist_recorder::testing {

class JobsOnly final : public media::gst::GstWork {
 public:
  ovist_protocol::status::CaptureDevices capture_devices() override { return {}; }
  std::vector<ovist_protocol::status::MonitorInfo> list_monitors() override { return {}; }
  media::MediaResult<media::StartedCapture> start_capture(const media::CaptureConfig&, const ovist_runtime::Executor&,
                                                          ovist_runtime::BlockingPool&) override {
    return std::unexpected(media::not_available("capture"));
  }
  media::MediaResult<media::JobOutput> run_job(const media::JobRequest& request, const media::ProgressReporter& progress,
                                               const media::gst::CancelFlag& cancel) override {
    if (const auto* pieces = request.job ? std::get_if<media::MediaJobs::MakePieces>(&*request.job) : nullptr)
      return media::gst::make_pieces(*pieces, cancel);
    return media::gst::run_job(request, progress, cancel, media::gst::engine_calls());
  }
  std::expected<std::unique_ptr<media::gst::OpenMeter>, std::string> open_meter(const std::vector<media::MeterTrack>&,
                                                                                media::gst::LevelCallback) override {
    return std::unexpected(std::string("no meters"));
  }
  std::expected<std::optional<std::chrono::nanoseconds>, std::string> record_audio_test(
      const std::vector<media::MeterTrack>&, const std::filesystem::path&, std::chrono::nanoseconds,
      media::gst::LevelCallback, const media::gst::CancelFlag&) override {
    return std::unexpected(std::string("no audio tests"));
  }
};

}  // namespace ovist_recorder::testing
