// A counting semaphore that serves waiters strictly in arrival order (a large request is not
// overtaken by small ones). Bounds concurrent uploads, media jobs and similar.
#pragma once

#include "runtime/waiter.h"

namespace ovist_runtime::sync {

class Semaphore;

// Holds permits; returns them when dropped. Move-only; any thread.
class SemaphorePermit {
 public:
  SemaphorePermit() = default;
  SemaphorePermit(SemaphorePermit&& o) noexcept : sem_(std::exchange(o.sem_, nullptr)), n_(o.n_) {}
  SemaphorePermit& operator=(SemaphorePermit&& o) noexcept;
  ~SemaphorePermit() { release(); }
  std::size_t count() const { return sem_ ? n_ : 0; }
  // Returns the permits now.
  void release();
  // Keeps the permits out of the semaphore for good.
  void forget() { sem_ = nullptr; }

 private:
  friend class Semaphore;
  SemaphorePermit(Semaphore* sem, std::size_t n) : sem_(sem), n_(n) {}
  Semaphore* sem_ = nullptr;
  std::size_t n_ = 0;
};

// Not movable; any thread. Must outlive its permits and waiters.
class Semaphore {
 public:
  explicit Semaphore(std::size_t permits) : permits_(permits) {
    q_.on_removed = [this] { grant(); };
  }
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // Waits until n permits are free and every earlier waiter has been served. Cancel-safe: a
  // cancelled acquire holds nothing and lets the waiters behind it move up.
  Task<SemaphorePermit> acquire(std::size_t n = 1);
  // n permits now, if free and nobody waits.
  std::optional<SemaphorePermit> try_acquire(std::size_t n = 1);
  void add_permits(std::size_t n);
  std::size_t available_permits() const;
  // Tasks queued in acquire().
  std::size_t waiting() const;

 private:
  void grant();  // m_ held
  mutable std::mutex m_;
  std::size_t permits_;  // m_
  detail::WaitQueue q_{m_};
};

}  // namespace ovist_runtime::sync
