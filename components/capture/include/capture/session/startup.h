// The start-up signal of a capture: the first encoded frame reports success, the bus thread
// reports every graph error; the session's start waits for the first of them with a deadline.
// Any thread may report; only the first report counts.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "capture/error.h"

namespace ovist_capture::session {

class StartupSignal {
 public:
  void succeed();
  void fail(CaptureError error);
  // The first report, or none when none came within `limit`.
  std::optional<CaptureResult<void>> wait(std::chrono::milliseconds limit);

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::optional<CaptureResult<void>> result_;
};

}  // namespace ovist_capture::session
