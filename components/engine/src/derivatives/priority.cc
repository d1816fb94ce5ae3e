// Thread nice values through setpriority on the thread id (Linux: a thread's own priority).
#include "engine/derivatives/priority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

namespace ovist_engine::derivatives::priority {
namespace {

// Nice values to go back to, one stack per thread, so nested calls unwind in reverse order.
thread_local std::vector<int> saved;
std::atomic<bool> lowering{true};

id_t self() { return static_cast<id_t>(::syscall(SYS_gettid)); }

}  // namespace

void set_lowering(bool on) { lowering.store(on); }

bool lower() {
  if (!lowering.load()) return false;
  // -1 is a valid nice value, so only errno tells it from a failure.
  errno = 0;
  const int current = ::getpriority(PRIO_PROCESS, self());
  if (current == -1 && errno != 0) return false;
  // A thread that is already nicer keeps its own value.
  const int target = current > kLoweredNice ? current : kLoweredNice;
  if (::setpriority(PRIO_PROCESS, self(), target) != 0) return false;
  // Pushed only on success, so each true result matches exactly one restore.
  saved.push_back(current);
  return true;
}

void restore_last() {
  if (saved.empty()) return;
  const int level = saved.back();
  saved.pop_back();
  (void)::setpriority(PRIO_PROCESS, self(), level);
}

void restore(bool marker) {
  if (marker) restore_last();
}

// The caller's priority stays untouched, and joining keeps `body` alive for the worker.
void run_lowered(const std::function<void()>& body) {
  std::thread worker([&body] {
    const bool marker = lower();
    body();
    restore(marker);
  });
  worker.join();
}

}  // namespace ovist_engine::derivatives::priority
