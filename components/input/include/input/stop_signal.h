// A stop request that a thread waiting in poll() sees: an eventfd that becomes readable, and a
// flag. Any thread.
#pragma once

#include <atomic>
#include <chrono>

namespace ovist_input {

class StopSignal {
 public:
  StopSignal();
  ~StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  void request();
  bool requested() const { return flag_.load(std::memory_order_acquire); }
  int fd() const { return fd_; }
  // Waits at most `d` for a stop; true when stop was requested.
  bool wait_for(std::chrono::nanoseconds d) const;

 private:
  int fd_ = -1;
  std::atomic<bool> flag_{false};
};

}  // namespace ovist_input
