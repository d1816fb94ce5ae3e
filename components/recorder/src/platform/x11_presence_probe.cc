// The X11 presence probe over XCB: no process-wide error handlers, and every answer awaited with
// a deadline by polling the connection's socket. Connecting, which XCB cannot time out, runs on
// a helper thread that is left behind when the server does not answer in time.
#include "recorder/platform/x11_presence_probe.h"

#include <poll.h>
#include <unistd.h>
#include <xcb/screensaver.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <thread>

#include "logind_session.h"

namespace ovist_recorder::platform {
namespace {

using Clock = std::chrono::steady_clock;

// One connection attempt, shared with its helper thread.
struct Attempt {
  std::mutex m;
  std::condition_variable cv;
  bool finished = false;   // the thread is done with xcb_connect
  bool abandoned = false;  // nobody takes the result: the thread closes it
  xcb_connection_t* conn = nullptr;
  int screen = 0;
};

// The answer to request `sequence`, or nullptr (an X error, no answer by `until`, or a broken
// connection; `broken` tells the last two). The caller frees the reply.
void* await_reply(xcb_connection_t* c, unsigned int sequence, Clock::time_point until, bool& broken) {
  if (xcb_flush(c) <= 0) {
    broken = true;
    return nullptr;
  }
  for (;;) {
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    if (xcb_poll_for_reply(c, sequence, &reply, &error)) {
      std::free(error);
      return reply;
    }
    if (xcb_connection_has_error(c)) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
    (void)::poll(&p, 1, static_cast<int>(left));
  }
  broken = true;
  return nullptr;
}

template <class Reply>
struct Owned {
  Reply* p = nullptr;
  explicit Owned(void* r) : p(static_cast<Reply*>(r)) {}
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() { std::free(p); }
  explicit operator bool() const { return p != nullptr; }
  Reply* operator->() const { return p; }
};

// A 32-bit property value of `window`; nothing when absent, of another type, or on an X error.
std::optional<std::uint32_t> property32(xcb_connection_t* c, xcb_window_t window, xcb_atom_t name, xcb_atom_t type,
                                        Clock::time_point until, bool& broken) {
  auto cookie = xcb_get_property(c, 0, window, name, type, 0, 1);
  Owned<xcb_get_property_reply_t> reply(await_reply(c, cookie.sequence, until, broken));
  if (!reply || reply->type != type || reply->format != 32 || xcb_get_property_value_length(reply.p) < 4)
    return std::nullopt;
  std::uint32_t value = 0;
  std::memcpy(&value, xcb_get_property_value(reply.p), sizeof value);
  return value;
}

class X11PresenceProbe final : public presence::DesktopPresenceProbe {
 public:
  explicit X11PresenceProbe(X11PresenceOptions options) : options_(std::move(options)) {
    if (options_.ask_logind) logind_.emplace(options_.deadline);
  }
  ~X11PresenceProbe() override { disconnect(); }

  presence::Presence sample() override {
    if (logind_ && logind_->locked().value_or(false)) return presence::Away{};
    if (!conn_ && !connect()) return presence::Active{};
    const auto until = Clock::now() + options_.deadline;
    bool broken = false;
    bool saver_on = false;
    if (saver_) {
      auto cookie = xcb_screensaver_query_info(conn_, root_);
      Owned<xcb_screensaver_query_info_reply_t> info(await_reply(conn_, cookie.sequence, until, broken));
      saver_on = info && info->state == XCB_SCREENSAVER_STATE_ON;
    }
    std::optional<std::string> program;
    if (!broken && !saver_on) program = foreground_program(until, broken);
    if (broken) {
      disconnect();
      return presence::Active{};
    }
    if (saver_on) return presence::Away{};
    return presence::Active{std::move(program)};
  }

 private:
  std::optional<std::string> foreground_program(Clock::time_point until, bool& broken) {
    auto window = property32(conn_, root_, active_window_, XCB_ATOM_WINDOW, until, broken);
    if (!window || *window == XCB_WINDOW_NONE) return std::nullopt;
    auto pid = property32(conn_, *window, wm_pid_, XCB_ATOM_CARDINAL, until, broken);
    if (!pid || *pid == 0) return std::nullopt;
    return process_file_name(static_cast<pid_t>(*pid));
  }

  // Opens the display and learns what the samples need; false when there is none to open.
  bool connect() {
    if (pending_) {
      // An earlier attempt is still stuck in the server: do not pile up another.
      std::lock_guard lk(pending_->m);
      if (!pending_->finished) return false;
      pending_.reset();
    }
    const char* name = options_.display ? options_.display->c_str() : std::getenv("DISPLAY");
    if (!name || !*name) return false;
    auto attempt = std::make_shared<Attempt>();
    std::thread([attempt, display = std::string(name)] {
      int screen = 0;
      xcb_connection_t* c = xcb_connect(display.c_str(), &screen);
      std::lock_guard lk(attempt->m);
      attempt->finished = true;
      if (attempt->abandoned) {
        xcb_disconnect(c);
      } else {
        attempt->conn = c;
        attempt->screen = screen;
      }
      attempt->cv.notify_all();
    }).detach();
    {
      std::unique_lock lk(attempt->m);
      if (!attempt->cv.wait_for(lk, options_.deadline, [&] { return attempt->finished; })) {
        attempt->abandoned = true;
        pending_ = attempt;
        return false;
      }
    }
    xcb_connection_t* c = attempt->conn;
    if (xcb_connection_has_error(c)) {
      xcb_disconnect(c);
      return false;
    }
    conn_ = c;
    if (!learn(attempt->screen)) {
      disconnect();
      return false;
    }
    return true;
  }

  bool learn(int screen_number) {
    const xcb_setup_t* setup = xcb_get_setup(conn_);
    auto screens = xcb_setup_roots_iterator(setup);
    for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
    if (screens.rem <= 0) return false;
    root_ = screens.data->root;
    // The extension's answer arrives before the atoms', so once those are in, asking for the
    // extension data no longer waits on the server.
    xcb_prefetch_extension_data(conn_, &xcb_screensaver_id);
    const auto until = Clock::now() + options_.deadline;
    bool broken = false;
    const auto intern = [&](std::string_view atom) {
      auto cookie = xcb_intern_atom(conn_, 0, static_cast<std::uint16_t>(atom.size()), atom.data());
      return cookie.sequence;
    };
    const unsigned int active = intern("_NET_ACTIVE_WINDOW"), pid = intern("_NET_WM_PID");
    Owned<xcb_intern_atom_reply_t> a(await_reply(conn_, active, until, broken));
    Owned<xcb_intern_atom_reply_t> p(await_reply(conn_, pid, until, broken));
    if (broken || !a || !p) return false;
    active_window_ = a->atom;
    wm_pid_ = p->atom;
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(conn_, &xcb_screensaver_id);
    saver_ = ext && ext->present;
    return true;
  }

  void disconnect() {
    if (conn_) xcb_disconnect(conn_);
    conn_ = nullptr;
  }

  X11PresenceOptions options_;
  std::optional<LogindSession> logind_;
  std::shared_ptr<Attempt> pending_;
  xcb_connection_t* conn_ = nullptr;
  xcb_window_t root_ = XCB_WINDOW_NONE;
  xcb_atom_t active_window_ = XCB_ATOM_NONE;
  xcb_atom_t wm_pid_ = XCB_ATOM_NONE;
  bool saver_ = false;
};

}  // namespace

std::optional<std::string> process_file_name(pid_t pid) {
  std::error_code ec;
  auto target = std::filesystem::read_symlink(std::filesystem::path("/proc") / std::to_string(pid) / "exe", ec);
  if (ec) return std::nullopt;
  std::string name = target.filename().string();
  // The kernel marks a program whose file was replaced or removed.
  constexpr std::string_view kDeleted = " (deleted)";
  if (name.size() > kDeleted.size() && name.ends_with(kDeleted)) name.resize(name.size() - kDeleted.size());
  if (name.empty()) return std::nullopt;
  return name;
}

std::unique_ptr<presence::DesktopPresenceProbe> x11_presence_probe(X11PresenceOptions options) {
  return std::make_unique<X11PresenceProbe>(std::move(options));
}

}  // namespace ovist_recorder::platform
