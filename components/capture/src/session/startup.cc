// The start-up signal between the graph's first frame, the bus thread and the waiting start.
#include "capture/session/startup.h"

namespace ovist_capture::session {

void StartupSignal::succeed() {
  std::lock_guard lk(m_);
  if (result_) return;
  result_.emplace();
  cv_.notify_all();
}

void StartupSignal::fail(CaptureError error) {
  std::lock_guard lk(m_);
  if (result_) return;
  result_.emplace(std::unexpected(std::move(error)));
  cv_.notify_all();
}

std::optional<CaptureResult<void>> StartupSignal::wait(std::chrono::milliseconds limit) {
  std::unique_lock lk(m_);
  cv_.wait_for(lk, limit, [&] { return result_.has_value(); });
  return result_;
}

}  // namespace ovist_capture::session
