// The blocking PulseAudio client.
#include "capture/platform/pulse.h"

#include <charconv>

namespace ovist_capture::platform {

struct PulseClient::State {};

PulseClient::PulseClient(std::unique_ptr<State> state) : state_(std::move(state)) {}
PulseClient::PulseClient(PulseClient&&) noexcept = default;
PulseClient& PulseClient::operator=(PulseClient&&) noexcept = default;
PulseClient::~PulseClient() = default;

std::expected<PulseClient, std::string> PulseClient::connect(std::string_view, std::chrono::milliseconds) {
  return std::unexpected(std::string("not connected"));
}
std::expected<PulseServerInfo, std::string> PulseClient::server_info(std::chrono::milliseconds) {
  return std::unexpected(std::string("not connected"));
}
std::expected<std::vector<SinkInputInfo>, std::string> PulseClient::sink_inputs(std::chrono::milliseconds) {
  return std::unexpected(std::string("not connected"));
}
std::expected<std::vector<PulseSinkInfo>, std::string> PulseClient::sinks(std::chrono::milliseconds) {
  return std::unexpected(std::string("not connected"));
}
std::expected<std::vector<PulseSourceInfo>, std::string> PulseClient::sources(std::chrono::milliseconds) {
  return std::unexpected(std::string("not connected"));
}

std::optional<std::uint32_t> parse_process_id(const char* text) {
  if (text == nullptr) return std::nullopt;
  std::string_view s(text);
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

}  // namespace ovist_capture::platform
