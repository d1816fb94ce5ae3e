// Cancels a GLib call that outlives its deadline: the platform layers over D-Bus (the Secret
// Service, logind) make blocking GLib calls with a cancellable and arm one of these around each.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace ovist_recorder::platform {

// Cancels `cancellable` unless destroyed before `deadline`. One thread creates and destroys it.
class DeadlineWatchdog {
 public:
  DeadlineWatchdog(GCancellable* cancellable, std::chrono::milliseconds deadline)
      : thread_([this, cancellable, deadline] {
          std::unique_lock lk(m_);
          if (!cv_.wait_for(lk, deadline, [this] { return done_; })) {
            fired_ = true;
            g_cancellable_cancel(cancellable);
          }
        }) {}
  DeadlineWatchdog(const DeadlineWatchdog&) = delete;
  DeadlineWatchdog& operator=(const DeadlineWatchdog&) = delete;
  ~DeadlineWatchdog() {
    {
      std::lock_guard lk(m_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  // Whether the deadline passed and the call was cancelled.
  bool fired() {
    std::lock_guard lk(m_);
    return fired_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
  bool fired_ = false;
  std::thread thread_;
};

// One cancellable call's cancellable and error, freed at the end of the call.
struct GCall {
  GCancellable* cancellable = g_cancellable_new();
  GError* error = nullptr;
  GCall() = default;
  GCall(const GCall&) = delete;
  GCall& operator=(const GCall&) = delete;
  ~GCall() {
    if (error) g_error_free(error);
    g_object_unref(cancellable);
  }
};

}  // namespace ovist_recorder::platform
