// The account link's clocks: wall time for token expiries, monotonic time for the settings'
// freshness and the hourly refresh. Injected so that tests can move time.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "runtime/task.h"

namespace ovist_recorder::corvane {

// Any thread.
class LinkClock {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  virtual ~LinkClock() = default;
  // Unix milliseconds.
  virtual std::int64_t now_ms() const = 0;
  virtual Instant now() const = 0;
  // Ends at `at` or later; cancellable.
  virtual ovist_runtime::Task<void> sleep_until(Instant at) const = 0;
};

// The system's clocks.
std::shared_ptr<const LinkClock> system_link_clock();

}  // namespace ovist_recorder::corvane
