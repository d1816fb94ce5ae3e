// A span of the steady clock in whole milliseconds, as the clip road logs its waits and runs.
#pragma once

#include <chrono>
#include <cstdint>

namespace ovist_recorder::orchestrator::clips {

inline std::int64_t whole_ms(std::chrono::steady_clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

}  // namespace ovist_recorder::orchestrator::clips
