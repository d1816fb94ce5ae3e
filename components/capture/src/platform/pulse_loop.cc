// The private PulseAudio main loop.
#include "pulse_loop.h"

#include <fmt/format.h>

#include <algorithm>

namespace ovist_capture::platform::pulse {

Loop::~Loop() {
  if (context_ != nullptr) {
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
  }
  if (loop_ != nullptr) pa_mainloop_free(loop_);
}

std::string Loop::last_error() const {
  if (context_ == nullptr) return "no PulseAudio context";
  return pa_strerror(pa_context_errno(context_));
}

bool Loop::failed() const {
  if (context_ == nullptr) return true;
  auto state = pa_context_get_state(context_);
  return state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED;
}

std::expected<void, std::string> Loop::connect(std::string_view app_name, Clock::time_point deadline) {
  loop_ = pa_mainloop_new();
  if (loop_ == nullptr) return std::unexpected(std::string("creating the PulseAudio main loop failed"));
  pa_proplist* props = pa_proplist_new();
  std::string name(app_name);
  pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, name.c_str());
  context_ = pa_context_new_with_proplist(pa_mainloop_get_api(loop_), name.c_str(), props);
  pa_proplist_free(props);
  if (context_ == nullptr) return std::unexpected(std::string("creating the PulseAudio context failed"));
  if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    return std::unexpected(fmt::format("connecting to the PulseAudio server: {}", last_error()));
  }
  auto ready = run_until([this] { return pa_context_get_state(context_) == PA_CONTEXT_READY; }, deadline);
  if (!ready) return std::unexpected(fmt::format("connecting to the PulseAudio server: {}", ready.error()));
  return {};
}

std::expected<void, std::string> Loop::iterate(std::chrono::milliseconds wait) {
  auto usec = std::max<long long>(0, std::chrono::duration_cast<std::chrono::microseconds>(wait).count());
  if (pa_mainloop_prepare(loop_, static_cast<int>(std::min<long long>(usec, 1'000'000'000))) < 0 ||
      pa_mainloop_poll(loop_) < 0 || pa_mainloop_dispatch(loop_) < 0) {
    return std::unexpected(std::string("the PulseAudio main loop failed"));
  }
  if (failed()) return std::unexpected(last_error());
  return {};
}

std::expected<void, std::string> Loop::run_until(const std::function<bool()>& done, Clock::time_point deadline) {
  while (!done()) {
    if (failed()) return std::unexpected(last_error());
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::unexpected(std::string("timed out"));
    auto step = iterate(std::min(left, std::chrono::milliseconds(100)));
    if (!step) return step;
  }
  return {};
}

std::expected<void, std::string> Loop::wait_operation(pa_operation* op, Clock::time_point deadline) {
  if (op == nullptr) return std::unexpected(last_error());
  auto done = run_until([op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; }, deadline);
  if (!done) pa_operation_cancel(op);
  pa_operation_unref(op);
  return done;
}

}  // namespace ovist_capture::platform::pulse
