// A private session for halvane: its own D-Bus session bus, a StatusNotifierWatcher that keeps
// every item registered with it, the top-level windows of the display, and halvane itself as a
// child process. The display comes from scripts/with-desktop.
#pragma once

#include <gio/gio.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/patience.h"

namespace ovist_desktop::testing {

// dbus-daemon --session on a socket of its own; DBUS_SESSION_BUS_ADDRESS names it while it runs.
class PrivateBus {
 public:
  PrivateBus();
  ~PrivateBus();
  const std::string& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
};

// org.kde.StatusNotifierWatcher at /StatusNotifierWatcher, served on a thread of its own.
class Watcher {
 public:
  Watcher();
  ~Watcher();
  // The bus names of the registered items, in order.
  std::vector<std::string> items();

 private:
  static void on_call(GDBusConnection*, const char* sender, const char*, const char*, const char* method, GVariant* params,
                      GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_property(GDBusConnection*, const char*, const char*, const char*, const char* name, GError**, gpointer self);

  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  std::thread thread_;
  std::mutex lock_;
  std::vector<std::string> items_;
};

// Calls a method on the session bus and waits for its reply; nullptr on an error (in `error`).
GVariant* call(const std::string& name, const std::string& path, const std::string& interface, const std::string& method,
               GVariant* params, std::string* error = nullptr);

// The labels of the top-level items of a com.canonical.dbusmenu menu, "-" for a separator, with
// their ids and whether each is enabled.
struct MenuItem {
  int id = 0;
  std::string label;
  bool enabled = true;
};
std::vector<MenuItem> menu_items(const std::string& name, const std::string& path);

// A top-level X window found by its WM_WINDOW_ROLE.
struct XWindow {
  unsigned long id = 0;
  bool viewable = false;
  int x = 0, y = 0, width = 0, height = 0;
};
std::optional<XWindow> find_window(const std::string& role);
// One pixel of the screen as the X server shows it (red, green, blue); none when it can't be read.
struct Rgb {
  int r = 0, g = 0, b = 0;
};
std::optional<Rgb> screen_pixel(int x, int y);
// Paints the root window (what shows where no window is) in one colour, e.g. "#00a000".
void paint_root(const std::string& colour);
// Asks the window to close as a window manager does (WM_DELETE_WINDOW).
void request_close(unsigned long window);

// halvane started with `args` and the environment of the test plus `env`; `program` in place of
// the build's when given.
class Halvane {
 public:
  explicit Halvane(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
                   const std::filesystem::path& program = {});
  ~Halvane();
  pid_t pid() const { return pid_; }
  // The wait status once it ended within `limit`.
  std::optional<int> wait(std::chrono::milliseconds limit = kPatience);
  std::string output();

  static std::filesystem::path program();

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::filesystem::path log_;
};

}  // namespace ovist_desktop::testing
