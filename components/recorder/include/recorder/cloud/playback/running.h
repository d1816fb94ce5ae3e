// The count of playbacks being served, which the upload worker reads when it decides how many
// uploads may run beside them. Each session task counts itself in when it starts and out when it
// ends, and its end wakes one waiter so a held-back upload can look again. Any thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "runtime/notify.h"

namespace ovist_recorder::cloud::playback {

class RunningPlaybacks {
 public:
  std::uint32_t count() const { return count_.load(); }
  // Woken (one waiter, or the next to wait) each time a playback ends.
  ovist_runtime::sync::Notify& ended_wake() { return wake_; }

  // The session task's own calls.
  void started() { count_.fetch_add(1); }
  void ended() {
    count_.fetch_sub(1);
    wake_.notify_one();
  }

 private:
  std::atomic<std::uint32_t> count_{0};
  ovist_runtime::sync::Notify wake_;
};

}  // namespace ovist_recorder::cloud::playback
