// A small blocking PulseAudio client: one connection on its own main loop, each request waited for
// with a deadline. Used for the audio-session query and the device lists; works against PipeWire's
// pulse server too. Not thread-safe: one thread uses a client at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ovist_capture::platform {

inline constexpr std::chrono::milliseconds kPulseDeadline{3000};

struct SinkInputInfo {
  std::uint32_t index = 0;
  std::uint32_t sink = 0;
  std::optional<std::uint32_t> pid;  // application.process.id of its client
  bool corked = false;
  std::string name;
};

struct PulseServerInfo {
  std::string default_sink;
  std::string default_source;
};

struct PulseSinkInfo {
  std::uint32_t index = 0;
  std::string name;
  std::string description;
  std::string monitor_source;
};

struct PulseSourceInfo {
  std::uint32_t index = 0;
  std::string name;
  std::string description;
  bool is_monitor = false;
};

class PulseClient {
 public:
  // Connects to the server of PULSE_SERVER (or the user's default one) within `deadline`.
  // The error is a text for the log.
  static std::expected<PulseClient, std::string> connect(std::string_view app_name,
                                                         std::chrono::milliseconds deadline = kPulseDeadline);
  PulseClient(PulseClient&&) noexcept;
  PulseClient& operator=(PulseClient&&) noexcept;
  ~PulseClient();

  std::expected<PulseServerInfo, std::string> server_info(std::chrono::milliseconds deadline = kPulseDeadline);
  std::expected<std::vector<SinkInputInfo>, std::string> sink_inputs(
      std::chrono::milliseconds deadline = kPulseDeadline);
  std::expected<std::vector<PulseSinkInfo>, std::string> sinks(std::chrono::milliseconds deadline = kPulseDeadline);
  std::expected<std::vector<PulseSourceInfo>, std::string> sources(
      std::chrono::milliseconds deadline = kPulseDeadline);

  struct State;

 private:
  explicit PulseClient(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// A sink input's `application.process.id` property text read as a process identifier.
std::optional<std::uint32_t> parse_process_id(const char* text);

}  // namespace ovist_capture::platform
