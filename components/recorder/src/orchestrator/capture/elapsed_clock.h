// The media clock of a capture that brings none of its own: the time since the capture started,
// at its speed, never below 0. Any thread.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>

#include "events/engine/media_clock.h"

namespace ovist_recorder::orchestrator::capture {

class ElapsedClock final : public ovist_events::engine::MediaClock {
 public:
  ElapsedClock(ovist_events::engine::Instant started, double speed) : started_(started), speed_(speed) {}
  ovist_protocol::MediaTime media_time(ovist_events::engine::Instant at) const override {
    const double micros = std::round(std::chrono::duration<double, std::micro>(at - started_).count() * speed_);
    return ovist_protocol::MediaTime{static_cast<std::int64_t>(std::max(micros, 0.0))};
  }

 private:
  ovist_events::engine::Instant started_;
  double speed_;
};

}  // namespace ovist_recorder::orchestrator::capture
