// Join error texts and task ids.
#include "runtime/join_error.h"

#include <fmt/format.h>

#include <atomic>

namespace ovist_runtime {

std::string JoinError::message() const {
  if (panic_) return fmt::format("task {} panicked with message \"{}\"", id_, what_);
  return fmt::format("task {} was cancelled", id_);
}

TaskId next_task_id() {
  static std::atomic<TaskId> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace ovist_runtime
