// The simulated capture's media clock.
#include "recorder/media/simulated/clock.h"

#include <algorithm>
#include <cmath>

namespace ovist_recorder::media::simulated {

// Estimates the media position between the steps of a capture. publish() stores a position with
// the instant it was reached, and media_time() carries on from there at speed_ times real time.
// Receivers from position() get the published positions, not the estimates.
SimulatedClock::SimulatedClock(double speed, Instant started)
    : speed_(speed), reached_(started), watched_(ovist_runtime::watch::channel(ovist_protocol::MediaTime{0}).first) {}

void SimulatedClock::publish(ovist_protocol::MediaTime position, Instant at) {
  {
    std::lock_guard lk(m_);
    position_ = position;
    reached_ = at;
  }
  // Sent after the lock is released, so m_ is not held while subscribers are told.
  watched_.send(position);
}

ovist_protocol::MediaTime SimulatedClock::media_time(Instant at) const {
  ovist_protocol::MediaTime position;
  Instant reached;
  {
    // Both values are read under one lock, so a position is never paired with the instant of
    // another step.
    std::lock_guard lk(m_);
    position = position_;
    reached = reached_;
  }
  // With position 1,000,000, speed 2 and 100 ms gone by, the result is 1,200,000. An instant
  // before reached gives a negative difference, hence the floor at zero below.
  const double since = std::chrono::duration<double, std::micro>(at - reached).count() * speed_;
  const double micros = static_cast<double>(position.value) + std::round(since);
  return ovist_protocol::MediaTime{static_cast<std::int64_t>(std::max(micros, 0.0))};
}

std::optional<ovist_runtime::watch::Receiver<ovist_protocol::MediaTime>> SimulatedClock::position() const {
  return watched_.subscribe();
}

}  // namespace ovist_recorder::media::simulated
