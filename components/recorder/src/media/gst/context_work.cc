// The capture component's calls behind the GStreamer backend.
#include "recorder/media/gst/context_work.h"

#include <fmt/format.h>

#include "capture/devices/capture_devices.h"
#include "capture/devices/gpus.h"
#include "capture/devices/monitors.h"
#include "capture/error.h"
#include "capture/levels/meter.h"
#include "capture/preview/audio_test.h"
#include "recorder/media/gst/capture.h"
#include "recorder/media/gst/engine_calls.h"
#include "recorder/media/gst/pieces.h"
#include "recorder/media/gst/run_engine_job.h"
#include "recorder/media/gst/tracks.h"

namespace ovist_recorder::media::gst {
namespace {

// Adapts the capture component's meter to the recorder's OpenMeter interface. It is the sole owner
// of the meter, so destroying this object destroys the meter with it.
class CaptureMeter final : public OpenMeter {
 public:
  explicit CaptureMeter(std::unique_ptr<ovist_capture::levels::AudioMeter> meter) : meter_(std::move(meter)) {}
  // The result is dropped on purpose because the interface returns nothing, so a volume that could
  // not be set goes unreported to the caller.
  void set_track_volume(std::size_t track, float gain) override { (void)meter_->set_track_volume(track, gain); }

 private:
  std::unique_ptr<ovist_capture::levels::AudioMeter> meter_;
};

// Wraps the recorder's level callback in the signature the capture component calls. The callback
// is moved into the lambda, so it lives as long as the returned function and needs nothing from
// the caller's frame. The track number is narrowed from 64 bits to size_t on the way through.
ovist_capture::levels::LevelCallback capture_callback(LevelCallback levels) {
  return [levels = std::move(levels)](std::uint64_t track, float peak_db, float rms_db) {
    levels(static_cast<std::size_t>(track), peak_db, rms_db);
  };
}

}  // namespace

// Flattens a failed context's error chain into one string, so callers of this class need no
// capture error type. On success the context moves into the new object, which the device and
// encoder queries below then borrow.
std::expected<std::shared_ptr<ContextWork>, std::string> ContextWork::create(bool no_hardware) {
  auto context = ovist_capture::encoder::CaptureContext::create(no_hardware);
  if (!context) return std::unexpected(ovist_capture::error_chain_text(context.error()));
  return std::shared_ptr<ContextWork>(new ContextWork(std::move(*context)));
}

RuntimeEncoders ContextWork::encoder_summary() {
  auto summary = ovist_capture::devices::encoder_summary(*context_);
  return RuntimeEncoders{.encoder = std::move(summary.encoder), .cpu_encoder = std::move(summary.cpu_encoder)};
}

std::vector<ovist_protocol::status::GpuInfo> ContextWork::list_gpus() { return ovist_capture::devices::list_gpus(); }

ovist_protocol::status::CaptureDevices ContextWork::capture_devices() {
  return ovist_capture::devices::capture_devices(*context_);
}

std::vector<ovist_protocol::status::MonitorInfo> ContextWork::list_monitors() {
  return ovist_capture::devices::list_monitors();
}

// Works in two stages: start_session builds the session on the shared context, and run_started
// takes it over together with the executor and blocking pool. An error from the first stage is
// passed on unchanged and the second is not entered.
MediaResult<StartedCapture> ContextWork::start_capture(const CaptureConfig& config, const ovist_runtime::Executor& ex,
                                                       ovist_runtime::BlockingPool& blocking) {
  auto session = start_session(*context_, config);
  if (!session) return std::unexpected(std::move(session.error()));
  return run_started(std::move(*session), config.index, ex, blocking);
}

// Sends a job either to the piece cutter or to the general runner.
MediaResult<JobOutput> ContextWork::run_job(const JobRequest& request, const ProgressReporter& progress,
                                            const CancelFlag& cancel) {
  if (request.job) {
    // MakePieces needs only the engine's cutter, so it skips the runner and its engine table. It
    // takes no progress reporter, so none is called on this path. A request with no job set falls
    // through to gst::run_job.
    if (const auto* pieces = std::get_if<MediaJobs::MakePieces>(&*request.job)) return make_pieces(*pieces, cancel, request.files);
  }
  return gst::run_job(request, progress, cancel, engine_calls());
}

std::expected<std::unique_ptr<OpenMeter>, std::string> ContextWork::open_meter(const std::vector<MeterTrack>& tracks,
                                                                               LevelCallback levels) {
  auto meter = ovist_capture::levels::open_meter(capture_tracks(tracks, std::nullopt), capture_callback(std::move(levels)));
  if (!meter) return std::unexpected(ovist_capture::error_chain_text(meter.error()));
  return std::make_unique<CaptureMeter>(std::move(*meter));
}

// Has three outcomes: an error text when the recording failed, a duration when it finished, and an
// empty optional when it ended without finishing. Callers must check both layers, since an empty
// optional is still a success.
std::expected<std::optional<std::chrono::nanoseconds>, std::string> ContextWork::record_audio_test(
    const std::vector<MeterTrack>& tracks, const std::filesystem::path& path, std::chrono::nanoseconds length,
    LevelCallback levels, const CancelFlag& cancel) {
  const ovist_capture::preview::AudioTestRequest request{.tracks = capture_tracks(tracks, std::nullopt),
                                                         .path = path,
                                                         .length = length,
                                                         .on_level = capture_callback(std::move(levels))};
  auto outcome = ovist_capture::preview::record_audio_test(request, cancel);
  if (!outcome) return std::unexpected(ovist_capture::error_chain_text(outcome.error()));
  if (const auto* finished = std::get_if<ovist_capture::preview::AudioTestFinished>(&*outcome)) {
    return finished->duration;
  }
  // An outcome other than AudioTestFinished counts as no error but has no length to give.
  return std::optional<std::chrono::nanoseconds>{};
}

}  // namespace ovist_recorder::media::gst
