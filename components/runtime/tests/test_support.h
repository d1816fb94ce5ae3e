// Shared helpers of the runtime tests: a small runtime and a hang guard.
#pragma once

#include "runtime/runtime.h"

#include <chrono>
#include <future>

namespace ovist_runtime::testing {

inline RuntimeOptions small() { return RuntimeOptions{.worker_threads = 4, .blocking_threads = 2}; }

// Generous: only a guard against hangs, never a measure.
inline constexpr auto kHangGuard = std::chrono::seconds(60);

}  // namespace ovist_runtime::testing
