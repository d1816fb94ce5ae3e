// One PulseAudio connection on a private main loop, driven by the thread that owns it, and the
// deadline-bounded waits the blocking client and the process capture share.
#pragma once

#include <pulse/pulseaudio.h>

#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace ovist_capture::platform::pulse {

using Clock = std::chrono::steady_clock;

class Loop {
 public:
  Loop() = default;
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;
  ~Loop();

  // Connects to the server and waits until the context is ready, at most until `deadline`.
  std::expected<void, std::string> connect(std::string_view app_name, Clock::time_point deadline);

  // Runs the loop until `done` holds, the context fails or `deadline` passes.
  std::expected<void, std::string> run_until(const std::function<bool()>& done, Clock::time_point deadline);

  // Waits at most `wait` for events and dispatches them (at least one round).
  std::expected<void, std::string> iterate(std::chrono::milliseconds wait);

  // Waits for an operation to finish; cancels it at the deadline.
  std::expected<void, std::string> wait_operation(pa_operation* op, Clock::time_point deadline);

  pa_context* context() const { return context_; }
  std::string last_error() const;
  bool failed() const;

 private:
  pa_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
};

}  // namespace ovist_capture::platform::pulse
