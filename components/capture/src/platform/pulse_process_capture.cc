// Process audio from PulseAudio monitor streams.
#include "capture/platform/pulse_process_capture.h"

namespace ovist_capture::platform {

struct ProcessAudioCapture::State {};

ProcessAudioCapture::ProcessAudioCapture(std::unique_ptr<State> state) : state_(std::move(state)) {}
ProcessAudioCapture::ProcessAudioCapture(ProcessAudioCapture&&) noexcept = default;
ProcessAudioCapture& ProcessAudioCapture::operator=(ProcessAudioCapture&&) noexcept = default;
ProcessAudioCapture::~ProcessAudioCapture() = default;

std::expected<ProcessAudioCapture, std::string> ProcessAudioCapture::open(const ProcessAudioOptions&,
                                                                          std::chrono::milliseconds) {
  return std::unexpected(std::string("not available"));
}

std::expected<void, std::string> ProcessAudioCapture::pump(std::chrono::milliseconds,
                                                           const std::function<void(const ProcessAudioChunk&)>&) {
  return std::unexpected(std::string("not available"));
}

std::size_t ProcessAudioCapture::stream_count() const { return 0; }

}  // namespace ovist_capture::platform
