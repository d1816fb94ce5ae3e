// One connection to the X server for a query or a capture check, closed when dropped. Opening
// the first one installs the process-wide X error handler: Xlib's default handler ends the
// process on any protocol error (a window that vanished mid-query), ours logs each error code
// once and carries on.
#pragma once

#include <memory>
#include <optional>

// Xlib's own type, declared here so that this header does not bring Xlib's macros along.
struct _XDisplay;

namespace ovist_capture::platform {

class XDisplay {
 public:
  _XDisplay* get() const { return display_.get(); }
  // The default screen's root window.
  unsigned long root() const;

 private:
  friend std::optional<XDisplay> open_display();
  struct Close {
    void operator()(_XDisplay* d) const;
  };
  explicit XDisplay(_XDisplay* d) : display_(d) {}
  std::unique_ptr<_XDisplay, Close> display_;
};

// The display of DISPLAY; none without one (a headless machine) or when it cannot be reached.
std::optional<XDisplay> open_display();

// Installs the X error handler (and Xlib's thread support) once; `open_display` calls it. Safe
// to call from any thread, before any other X call of the process.
void install_x_error_handler();

// Protocol errors the handler has seen since the process started.
unsigned long x_errors_seen();

}  // namespace ovist_capture::platform
