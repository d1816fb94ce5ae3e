// The capture component's calls behind the GStreamer backend.
#include "recorder/media/gst/capture_work.h"

#include <gst/gst.h>

#include <fmt/format.h>

#include "capture/error.h"
#include "capture/platform/x_display.h"

namespace ovist_recorder::media::gst {
namespace {

// Looks the element up in GStreamer's registry, without creating one, and describes it as a
// software H.264 encoder. An element that is not installed gives nullopt. Both strings are copied
// into the result.
std::optional<ovist_protocol::status::EncoderInfo> software_encoder(const char* element, const char* name) {
  GstElementFactory* factory = gst_element_factory_find(element);
  if (factory == nullptr) return std::nullopt;
  // gst_element_factory_find returns a reference that the caller owns. It is released at once
  // because only the factory's existence matters.
  gst_object_unref(factory);
  return ovist_protocol::status::EncoderInfo{.vendor = ovist_protocol::status::EncoderVendor::software,
                                              .name = name,
                                              .codecs = {ovist_protocol::settings::VideoCodec::h264},
                                              .element = element};
}

}  // namespace

// Initialises GStreamer before an instance exists, as the registry lookups in encoder_summary
// depend on it. The _check form reports failure through a GError, where gst_init would end the
// process.
std::expected<std::shared_ptr<CaptureWork>, std::string> CaptureWork::create(bool no_hardware) {
  GError* failure = nullptr;
  if (!gst_init_check(nullptr, nullptr, &failure)) {
    // The message is copied before the GError is freed, and a missing error or message falls back
    // to a fixed text.
    std::string text = failure != nullptr && failure->message != nullptr ? failure->message : "unknown error";
    if (failure != nullptr) g_error_free(failure);
    return std::unexpected(ovist_capture::error_chain_text(ovist_capture::Init{std::move(text)}));
  }
  return std::shared_ptr<CaptureWork>(new CaptureWork(no_hardware));
}

// Prefers x264enc and tries openh264enc only when the first is not installed. With neither,
// cpu_encoder stays empty.
RuntimeEncoders CaptureWork::encoder_summary() {
  RuntimeEncoders out;
  out.cpu_encoder = software_encoder("x264enc", "x264");
  if (!out.cpu_encoder) out.cpu_encoder = software_encoder("openh264enc", "OpenH264");
  // No hardware encoder family is probed yet.
  (void)no_hardware_;
  return out;
}

std::vector<ovist_protocol::status::GpuInfo> CaptureWork::list_gpus() { return {}; }

ovist_protocol::status::CaptureDevices CaptureWork::capture_devices() { return {}; }

std::vector<ovist_protocol::status::MonitorInfo> CaptureWork::list_monitors() { return {}; }

MediaResult<StartedCapture> CaptureWork::start_capture(const CaptureConfig&) {
  // Checks for a display first so that its absence is reported as a missing primary monitor, which
  // is a different cause from the error below.
  if (!ovist_capture::platform::open_display()) {
    return std::unexpected(error::capture_start(ovist_capture::error_chain_text(ovist_capture::MonitorNotFound{"primary"})));
  }
  return std::unexpected(error::capture_start("the capture session is not available in this build"));
}

MediaResult<JobOutput> CaptureWork::run_job(const JobRequest&, const ProgressReporter&, const CancelFlag&) {
  return std::unexpected(not_available("media jobs"));
}

std::expected<std::unique_ptr<OpenMeter>, std::string> CaptureWork::open_meter(const std::vector<MeterTrack>&,
                                                                               LevelCallback) {
  // This error is plain text, unlike the MediaError of start_capture and run_job. A caller gives
  // it a kind, as GstBackend::open_meter does with the text it receives.
  return std::unexpected(std::string("the audio meter is not available in this build"));
}

std::expected<std::optional<std::chrono::nanoseconds>, std::string> CaptureWork::record_audio_test(
    const std::vector<MeterTrack>&, const std::filesystem::path&, std::chrono::nanoseconds, LevelCallback,
    const CancelFlag&) {
  return std::unexpected(std::string("audio tests are not available in this build"));
}

}  // namespace ovist_recorder::media::gst
