// Places monotonic instants on a recording session's media time line; the capture side
// implements it.
#pragma once

#include <optional>

#include "events/engine/observation.h"
#include "protocol/quantities.h"
#include "runtime/watch.h"

namespace ovist_events::engine {

class MediaClock {
 public:
  virtual ~MediaClock() = default;
  // Any thread.
  virtual ovist_protocol::MediaTime media_time(Instant at) const = 0;
  // The current media position as a watched value, for clocks that publish one (the simulated
  // capture does, on every step); none by default. Any thread.
  virtual std::optional<ovist_runtime::watch::Receiver<ovist_protocol::MediaTime>> position() const {
    return std::nullopt;
  }
};

}  // namespace ovist_events::engine
