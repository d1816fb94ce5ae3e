// The X connection and the process-wide error handlers.
#include "capture/platform/x_display.h"

#include <X11/Xlib.h>
#include <dlfcn.h>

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

// The connection broke (the server ended or was killed). Xlib then calls the connection's exit
// handler, whose default ends the process; ours returns, and the connection stays dead: every
// later call on it fails at once.
int on_x_io_error(Display* display) {
  OVIST_LOG_WARN(kXDisplayTarget, "the X display connection was lost", {"display", DisplayString(display)});
  return 0;
}

// `lost`: the owner's flag (an XDisplay), or none for a connection of another library's.
void on_connection_lost(Display* display, void* lost) {
  // Xlib takes the connection's user lock for the process's exit and never gives it back: left
  // held, the next call on the connection from another thread (the capture source's stop, its
  // XCloseDisplay) would wait for good.
  XUnlockDisplay(display);
  if (lost) static_cast<std::atomic<bool>*>(lost)->store(true);
}

}  // namespace

void install_x_error_handler() {
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    XSetErrorHandler(on_x_error);
    XSetIOErrorHandler(on_x_io_error);
  });
}

unsigned long x_errors_seen() { return errors_seen.load(std::memory_order_relaxed); }

unsigned long XDisplay::root() const { return DefaultRootWindow(display_.get()); }

bool XDisplay::lost() const { return lost_->load(); }

void XDisplay::Close::operator()(_XDisplay* d) const { XCloseDisplay(d); }

std::optional<XDisplay> open_display() {
  install_x_error_handler();
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return std::nullopt;
  auto lost = std::make_unique<std::atomic<bool>>(false);
  XSetIOErrorExitHandler(d, on_connection_lost, lost.get());
  return XDisplay(d, std::move(lost));
}

}  // namespace ovist_capture::platform

// Every Xlib connection of the process opens here, those of the libraries too (GStreamer's X
// screen source opens its own): the program defines this function, so the dynamic linker binds
// their calls to it before Xlib's own, which this one calls. The exit handler is a setting of each
// connection, and a connection of a library's is never handed to us: set here, a server that goes
// away ends what used the connection, not the process.
extern "C" Display* XOpenDisplay(const char* name) {
  using Open = Display* (*)(const char*);
  static const auto xlib_open = reinterpret_cast<Open>(::dlsym(RTLD_NEXT, "XOpenDisplay"));
  if (xlib_open == nullptr) return nullptr;
  ovist_capture::platform::install_x_error_handler();
  Display* d = xlib_open(name);
  if (d != nullptr) XSetIOErrorExitHandler(d, ovist_capture::platform::on_connection_lost, nullptr);
  return d;
}
