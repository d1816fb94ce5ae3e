// A source of raw input events that the raw-input thread waits on with poll(): the X server's
// XInput 2 raw events, evdev keyboards and mice, the desktop portal's global shortcuts, or the
// session's lock signal.
#pragma once

#include <vector>

#include "input/matcher.h"

namespace ovist_input {

class EventSource {
 public:
  virtual ~EventSource() = default;
  // The descriptor that becomes readable when events are waiting.
  virtual int fd() const = 0;
  // Takes what is waiting without blocking; false when the source has ended for good.
  virtual bool read(std::vector<InputEvent>& out) = 0;
  // Whether the thread ends when this source ends (the X connection); other sources are only
  // dropped.
  virtual bool essential() const { return false; }
  // New bindings, on the raw-input thread: a source that only hears the keys it was told about
  // (the shortcuts portal) asks for these; one that hears every key has nothing to do.
  virtual void rebind(const std::vector<ActionBindings>& /*actions*/) {}
};

}  // namespace ovist_input
