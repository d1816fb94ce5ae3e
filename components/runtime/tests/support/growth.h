// What a reader costs at one input size, for checks that its time and memory grow in step with
// its input (a doubled input never quadrupling the work): the fastest of a few runs, and the heap
// its result holds. Readers of outside bytes use it; capped fuzz inputs never show such growth.
// Compare two sizes far apart with generous ratios, never absolute times.
#pragma once

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define HALVANE_GROWTH_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HALVANE_GROWTH_ASAN 1
#endif
#endif
#if defined(HALVANE_GROWTH_ASAN)
// The sanitizer runtime's own count; GCC ships the runtime but not this header.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace ovist_runtime::testing {

// Bytes of heap in use now (AddressSanitizer keeps its own count).
inline std::size_t heap_in_use() {
#if defined(HALVANE_GROWTH_ASAN)
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

// How many times longer the sanitizer build takes for the same work: a fixed ceiling on a worst
// input's time is scaled by it, since a quadratic read still lands far above the scaled ceiling.
#if defined(HALVANE_GROWTH_ASAN)
inline constexpr double kSanitizerSlowdown = 8.0;
#else
inline constexpr double kSanitizerSlowdown = 1.0;
#endif

struct Cost {
  double seconds = 0;         // the fastest run
  std::size_t heap_bytes = 0; // held by the result of the last run, while it is alive
};

// Runs `read` (which returns what it read) `runs` times.
template <class Read>
Cost cost_of(Read&& read, int runs = 5) {
  Cost cost{1e30, 0};
  for (int i = 0; i < runs; ++i) {
    const std::size_t before = heap_in_use();
    const auto start = std::chrono::steady_clock::now();
    [[maybe_unused]] auto result = read();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    const std::size_t after = heap_in_use();
    cost.seconds = std::min(cost.seconds, took.count());
    cost.heap_bytes = after > before ? after - before : 0;
  }
  return cost;
}

}  // namespace ovist_runtime::testing
