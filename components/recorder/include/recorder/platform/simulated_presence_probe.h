// The desktop of a test: presence values the test sets, handed out by a probe like the real one.
// The probe refuses misuse the real one would survive unnoticed: two samples at once.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>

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

}  // namespace ovist_recorder::platform
