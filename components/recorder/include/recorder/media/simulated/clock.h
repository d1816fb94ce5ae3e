// The media clock of a simulated capture: the position its steps have reached, published as a
// watched value on every step, and instants placed on the session's media time line from the
// last step at the simulation speed. Any thread; one publisher (the capture task).
#pragma once

#include <chrono>
#include <mutex>

#include "events/engine/media_clock.h"
#include "protocol/quantities.h"
#include "runtime/watch.h"

namespace ovist_recorder::media::simulated {

class SimulatedClock final : public ovist_events::engine::MediaClock {
 public:
  using Instant = ovist_events::engine::Instant;

  SimulatedClock(double speed, Instant started);

  // The capture reached `position` at `at`.
  void publish(ovist_protocol::MediaTime position, Instant at);

  // The last position, moved on by the time since it was reached at the speed; never below 0.
  ovist_protocol::MediaTime media_time(Instant at) const override;
  std::optional<ovist_runtime::watch::Receiver<ovist_protocol::MediaTime>> position() const override;

 private:
  const double speed_;
  mutable std::mutex m_;
  ovist_protocol::MediaTime position_{0};  // m_
  Instant reached_;                         // m_
  ovist_runtime::watch::Sender<ovist_protocol::MediaTime> watched_;
};

}  // namespace ovist_recorder::media::simulated
