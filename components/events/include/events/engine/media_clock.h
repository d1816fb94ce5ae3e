// Places monotonic instants on a recording session's media time line; the capture side
// implements it.
#pragma once

#include "events/engine/observation.h"
#include "protocol/quantities.h"

namespace ovist_events::engine {

class MediaClock {
 public:
  virtual ~MediaClock() = default;
  // Any thread.
  virtual ovist_protocol::MediaTime media_time(Instant at) const = 0;
};

}  // namespace ovist_events::engine
