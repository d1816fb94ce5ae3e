// How long the shell's tests wait for what they expect: one figure for the whole suite, roomy
// enough for a machine busy with parallel builds and tests. It only bounds a hang, never
// measures: a wait that ends sooner costs nothing, and what must happen within a given time says
// so with its own figure.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace ovist_desktop::testing {

inline constexpr std::chrono::milliseconds kPatience = std::chrono::seconds(60);

// Polls `done` every `pause` until it holds or `limit` passes.
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = kPatience,
                       std::chrono::milliseconds pause = std::chrono::milliseconds(50)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(pause);
  }
}

}  // namespace ovist_desktop::testing
