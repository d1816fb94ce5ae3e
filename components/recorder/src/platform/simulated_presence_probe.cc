// The simulated desktop presence.
#include "recorder/platform/simulated_presence_probe.h"

#include <stdexcept>
#include <thread>

namespace ovist_recorder::platform {

void SimulatedDesktop::set(presence::Presence value) {
  std::lock_guard lk(m_);
  value_ = std::move(value);
}

void SimulatedDesktop::fail_next_sample() {
  std::lock_guard lk(m_);
  fail_next_ = true;
}

std::size_t SimulatedDesktop::samples() const {
  std::lock_guard lk(m_);
  return samples_;
}

presence::Presence SimulatedPresenceProbe::sample() {
  if (sampling_.exchange(true)) throw std::logic_error("the presence probe ran twice at once");
  struct Done {
    std::atomic<bool>& flag;
    ~Done() { flag.store(false); }
  } done{sampling_};
  // A moment inside the probe, so overlapping samples would meet here.
  std::this_thread::yield();
  std::lock_guard lk(desktop_->m_);
  ++desktop_->samples_;
  if (desktop_->fail_next_) {
    desktop_->fail_next_ = false;
    throw std::runtime_error("the desktop probe failed");
  }
  return desktop_->value_;
}

}  // namespace ovist_recorder::platform
