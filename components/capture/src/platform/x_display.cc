// The X connection and the process-wide error handler.
#include "capture/platform/x_display.h"

#include <X11/Xlib.h>

#include <array>
#include <atomic>
#include <mutex>

#include "runtime/log.h"

namespace ovist_capture::platform {

namespace {

constexpr const char* kXDisplayTarget = "ovist_capture::win32";

std::atomic<unsigned long> errors_seen{0};
std::array<std::atomic<bool>, 256> code_logged{};

int on_x_error(Display* display, XErrorEvent* event) {
  errors_seen.fetch_add(1, std::memory_order_relaxed);
  if (!code_logged[event->error_code].exchange(true)) {
    std::array<char, 128> text{};
    XGetErrorText(display, event->error_code, text.data(), static_cast<int>(text.size()));
    OVIST_LOG_DEBUG(kXDisplayTarget, "X protocol error ignored", {"code", static_cast<int>(event->error_code)},
                    {"request", static_cast<int>(event->request_code)}, {"error", text.data()});
  }
  return 0;
}

}  // namespace

void install_x_error_handler() {
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    XSetErrorHandler(on_x_error);
  });
}

unsigned long x_errors_seen() { return errors_seen.load(std::memory_order_relaxed); }

unsigned long XDisplay::root() const { return DefaultRootWindow(display_.get()); }

void XDisplay::Close::operator()(_XDisplay* d) const { XCloseDisplay(d); }

std::optional<XDisplay> open_display() {
  install_x_error_handler();
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return std::nullopt;
  return XDisplay(d);
}

}  // namespace ovist_capture::platform
