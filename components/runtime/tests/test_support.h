// Shared helpers of the runtime tests: a small runtime, a hang guard and the wait for a condition
// that another thread makes true.
#pragma once

#include "runtime/runtime.h"

#include <chrono>
#include <future>
#include <thread>

namespace ovist_runtime::testing {

inline RuntimeOptions small() { return RuntimeOptions{.worker_threads = 4, .blocking_threads = 2}; }

// Generous: only a guard against hangs, never a measure.
inline constexpr auto kHangGuard = std::chrono::seconds(60);

// Looks at `done()` until it holds, yielding the thread between looks (or sleeping `pause`);
// false when the hang guard runs out first. `done` may also act, such as notify again.
template <class F>
bool wait_until(F&& done, std::chrono::steady_clock::duration pause = {}) {
  const auto until = std::chrono::steady_clock::now() + kHangGuard;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    if (pause == pause.zero()) std::this_thread::yield();
    else std::this_thread::sleep_for(pause);
  }
  return true;
}

}  // namespace ovist_runtime::testing
