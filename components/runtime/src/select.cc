// The random start of select.
#include "runtime/select.h"

#include <random>

namespace ovist_runtime::detail {

std::size_t random_index(std::size_t n) {
  thread_local std::minstd_rand rng{std::random_device{}()};
  return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
}

}  // namespace ovist_runtime::detail
