// FIFO semaphore: permits go to the head of the queue first.
#include "runtime/semaphore.h"

namespace ovist_runtime::sync {

// Permits taken by acquire or try_acquire travel in a SemaphorePermit, whose release returns them
// through add_permits, and that passes them on to waiters under m_. For an acquire that had to
// wait, grant has already deducted the permits when it resumes.
SemaphorePermit& SemaphorePermit::operator=(SemaphorePermit&& o) noexcept {
  if (this != &o) {
    release();
    sem_ = std::exchange(o.sem_, nullptr);
    n_ = o.n_;
  }
  return *this;
}

void SemaphorePermit::release() {
  if (auto* s = std::exchange(sem_, nullptr)) s->add_permits(n_);
}

// Runs with m_ held. With 3 permits and waiters wanting 5 and then 1, nobody is woken: a small
// request does not overtake the head.
void Semaphore::grant() {
  while (!q_.empty() && q_.front().want <= permits_) {
    permits_ -= q_.front().want;
    q_.wake_one();
  }
}

void Semaphore::add_permits(std::size_t n) {
  std::lock_guard lk(m_);
  permits_ += n;
  grant();
}

std::size_t Semaphore::available_permits() const {
  std::lock_guard lk(m_);
  return permits_;
}

std::size_t Semaphore::waiting() const {
  std::lock_guard lk(m_);
  return q_.size();
}

std::optional<SemaphorePermit> Semaphore::try_acquire(std::size_t n) {
  std::lock_guard lk(m_);
  // A non-empty queue refuses even when permits suffice, or this call would overtake the waiters.
  if (!q_.empty() || permits_ < n) return std::nullopt;
  permits_ -= n;
  return SemaphorePermit(this, n);
}

Task<SemaphorePermit> Semaphore::acquire(std::size_t n) {
  auto cs = co_await asio::this_coro::cancellation_state;
  detail::throw_if_cancelled(cs);
  auto w = std::make_shared<detail::Waiter>();
  w->want = n;
  auto ready = [&] {
    if (!q_.empty() || permits_ < n) return false;
    permits_ -= n;
    return true;
  };
  std::function<void()> no_custom_cancel;
  auto ec = co_await detail::suspend(q_, w, ready, no_custom_cancel);
  if (ec) throw boost::system::system_error(ec);
  SemaphorePermit permit(this, n);
  detail::throw_if_cancelled(cs);  // a late cancellation returns the permits with `permit`
  co_return permit;
}

}  // namespace ovist_runtime::sync
