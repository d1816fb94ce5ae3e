// The most heap a reader holds at once while it runs, for checks of its worst case under a cap: a
// peak that is freed before the reader returns counts as much as what its result keeps. Linked into
// the test binaries that check peaks (heap_peak.cc replaces operator new there); not thread-aware,
// so measure one reader at a time.
#pragma once

#include <cstddef>

namespace ovist_runtime::testing {

// Bytes that operator new hands out and that are not yet deleted.
std::size_t heap_live();

// The peak of heap_live() above its level when `read` starts, while `read` runs and its result
// lives.
template <class Read>
std::size_t heap_peak_of(Read&& read);

namespace detail {
void reset_heap_peak();
std::size_t heap_peak();
}  // namespace detail

template <class Read>
std::size_t heap_peak_of(Read&& read) {
  const std::size_t base = heap_live();
  detail::reset_heap_peak();
  {
    [[maybe_unused]] auto result = read();
  }
  const std::size_t peak = detail::heap_peak();
  return peak > base ? peak - base : 0;
}

}  // namespace ovist_runtime::testing
