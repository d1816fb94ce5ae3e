// The desktop of a test: presence values the test sets, handed out by a probe like the real one.
// The probe refuses misuse the real one would survive unnoticed: two samples at once.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "recorder/presence/presence.h"

namespace ovist_recorder::platform {

// Shared by the test and the probe; any thread.
class SimulatedDesktop {
 public:
  void set(presence::Presence value);
  // The next sample throws, as a probe that crashes would.
  void fail_next_sample();
  std::size_t samples() const;

 private:
  friend class SimulatedPresenceProbe;
  mutable std::mutex m_;
  presence::Presence value_ = presence::Active{};
  bool fail_next_ = false;
  std::size_t samples_ = 0;
};

class SimulatedPresenceProbe final : public presence::DesktopPresenceProbe {
 public:
  explicit SimulatedPresenceProbe(std::shared_ptr<SimulatedDesktop> desktop) : desktop_(std::move(desktop)) {}
  // Throws std::logic_error when called while another sample runs, or when told to fail.
  presence::Presence sample() override;

 private:
  std::shared_ptr<SimulatedDesktop> desktop_;
  std::atomic<bool> sampling_{false};
};

inline void SimulatedDesktop::set(presence::Presence value) {
  std::lock_guard lk(m_);
  value_ = std::move(value);
}

inline void SimulatedDesktop::fail_next_sample() {
  std::lock_guard lk(m_);
  fail_next_ = true;
}

inline std::size_t SimulatedDesktop::samples() const {
  std::lock_guard lk(m_);
  return samples_;
}

inline presence::Presence SimulatedPresenceProbe::sample() {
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
