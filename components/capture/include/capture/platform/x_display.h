// One connection to the X server for a query or a capture check, closed when dropped. Opening
// the first one installs the process-wide X error handlers: Xlib's default handlers end the
// process on any protocol error (a window that vanished mid-query) and when the server goes away;
// ours log each error code once and carry on, and a connection whose server went away stays
// dead (`lost`), every call on it failing at once. This holds for every Xlib connection of the
// process, those that libraries open too.
#pragma once

#include <atomic>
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
  // The server went away under this connection: nothing it answers means anything any more.
  bool lost() const;

 private:
  friend std::optional<XDisplay> open_display();
  struct Close {
    void operator()(_XDisplay* d) const;
  };
  XDisplay(_XDisplay* d, std::unique_ptr<std::atomic<bool>> lost) : lost_(std::move(lost)), display_(d) {}
  // Set by Xlib's handler, also while the connection closes: it outlives the connection.
  std::unique_ptr<std::atomic<bool>> lost_;
  std::unique_ptr<_XDisplay, Close> display_;
};

// The display of DISPLAY; none without one (a headless machine) or when it cannot be reached.
std::optional<XDisplay> open_display();

// Installs the X error handlers (and Xlib's thread support) once; opening any connection calls
// it. Safe to call from any thread, before any other X call of the process.
void install_x_error_handler();

// Protocol errors the handler has seen since the process started.
unsigned long x_errors_seen();

}  // namespace ovist_capture::platform
