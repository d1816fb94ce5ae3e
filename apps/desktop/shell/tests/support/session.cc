/*
 * Builds the desktop session a shell test needs and observes the program in it: a D-Bus daemon, a
 * tray watcher, X11 window helpers and the halvane process itself. `PrivateBus` has to exist
 * before `Watcher` and `Halvane`, since it publishes the bus address in this process's
 * environment, where the watcher reads it and from which children inherit it. `Watcher` answers on
 * a thread of its own and collects item names under a lock; a test passes those names to
 * `menu_items` and `call`. The X11 helpers each open a separate display connection for the length
 * of one call.
 */
#include "session.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

extern char** environ;

namespace ovist_desktop::testing {

namespace fs = std::filesystem;

namespace {

// Starts a program found through PATH, with this process's environment overlaid by `env` and its
// standard input empty. A negative `out_fd` leaves output where this process sends its own;
// otherwise both standard output and standard error go there. The caller must reap the returned
// pid.
pid_t spawn(const std::vector<std::string>& args, const std::map<std::string, std::string>& env, int out_fd) {
  std::vector<std::string> strings(args);
  std::vector<char*> argv;
  for (auto& a : strings) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_store;
  for (char** e = environ; e && *e; ++e) {
    const std::string entry(*e);
    const auto eq = entry.find('=');
    // An inherited entry that `env` also names is left out, so the child sees one value per
    // overridden name rather than two.
    if (!env.contains(entry.substr(0, eq))) env_store.push_back(entry);
  }
  for (const auto& [k, v] : env) env_store.push_back(k + "=" + v);
  // Pointers are taken only once env_store is complete: growing the vector moves its strings, and
  // short ones carry their characters with them.
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (out_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    posix_spawn_file_actions_adddup2(&actions, out_fd, 2);
  }
  pid_t pid = -1;
  // The error comes back as the return value, not through errno.
  const int err = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) throw std::runtime_error("couldn't start " + args[0] + ": " + std::strerror(err));
  return pid;
}

}  // namespace

PrivateBus::PrivateBus() {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe");
  pid_ = spawn({"dbus-daemon", "--session", "--nofork", "--nosyslog", "--print-address=1"}, {}, fds[1]);
  // This process must give up its writing end, or the read below would wait forever instead of
  // seeing the end of the pipe when the daemon exits without printing an address.
  close(fds[1]);
  std::string line;
  char c;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') line += c;
  close(fds[0]);
  if (line.empty()) throw std::runtime_error("dbus-daemon gave no address");
  address_ = line;
  setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
}

PrivateBus::~PrivateBus() {
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  // Waiting after the signal reaps the daemon, so it is gone, and no zombie is left, when the
  // destructor returns.
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

namespace {

constexpr const char* kWatcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>)";

}  // namespace

// Runs on the watcher's thread. Names are kept in order of registration and aren't removed when an
// item leaves the bus, so the first entry is the earliest item and one that registers twice is
// listed twice.
void Watcher::on_call(GDBusConnection*, const char* sender, const char*, const char*, const char* method, GVariant* params,
                      GDBusMethodInvocation* invocation, gpointer self) {
  auto* w = static_cast<Watcher*>(self);
  if (std::strcmp(method, "RegisterStatusNotifierItem") == 0) {
    const char* service = nullptr;
    g_variant_get(params, "(&s)", &service);
    // An item may give its object path instead of a name: then the sender is the name.
    std::lock_guard guard(w->lock_);
    w->items_.push_back(service && service[0] != '/' ? service : sender);
  }
  // Every method gets an empty reply, including the host registration, which is otherwise ignored;
  // an unanswered caller would wait until its own timeout.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* Watcher::on_property(GDBusConnection*, const char*, const char*, const char*, const char* name, GError**, gpointer self) {
  auto* w = static_cast<Watcher*>(self);
  // Tells applications that a tray is there to show their items.
  if (std::strcmp(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (std::strcmp(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  // What remains of the readable properties in the XML is the list of registered items.
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
  std::lock_guard guard(w->lock_);
  for (const auto& i : w->items_) g_variant_builder_add(&b, "s", i.c_str());
  return g_variant_builder_end(&b);
}

// Returns once the thread has tried to connect and claim the watcher's name, so an application
// started afterwards can find it. A failed connection also ends the wait, leaving `bus_` null and
// the item list empty.
Watcher::Watcher() {
  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, FALSE);
  std::mutex ready_lock;
  std::condition_variable ready;
  bool owned = false;
  thread_ = std::thread([&, this] {
    // GDBus delivers an object's calls to the context that is the thread's default at
    // registration, so this must come before the object is registered; otherwise the calls would
    // not arrive on this loop.
    g_main_context_push_thread_default(context_);
    GError* err = nullptr;
    // A connection of its own rather than the process's shared one, so the watcher can close it
    // without cutting off `call`.
    bus_ = g_dbus_connection_new_for_address_sync(std::getenv("DBUS_SESSION_BUS_ADDRESS"),
                                                  static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                  nullptr, nullptr, &err);
    if (bus_) {
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
      static const GDBusInterfaceVTable vtable{&Watcher::on_call, &Watcher::on_property, nullptr, {}};
      g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", node->interfaces[0], &vtable, this, nullptr, nullptr);
      g_dbus_node_info_unref(node);
      // The name is requested after the object is registered, so whoever sees the name finds an
      // object that answers.
      GVariant* r = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u),
                                                nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      if (r) g_variant_unref(r);
    }
    if (err) g_error_free(err);
    {
      std::lock_guard guard(ready_lock);
      owned = true;
    }
    ready.notify_all();
    g_main_loop_run(loop_);
    g_main_context_pop_thread_default(context_);
  });
  std::unique_lock guard(ready_lock);
  // The predicate covers a thread that signals before this wait begins.
  ready.wait(guard, [&] { return owned; });
}

Watcher::~Watcher() {
  // Order matters: once the loop has quit and the thread is joined, no callback can be using this
  // object, and only then are the connection, loop and context released.
  g_main_loop_quit(loop_);
  thread_.join();
  if (bus_) {
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

std::vector<std::string> Watcher::items() {
  std::lock_guard guard(lock_);
  return items_;
}

// Returns the reply, which the caller must unref, or null on failure. A floating `params` is
// consumed either way. `error` is written only when there is an error, so a caller can't take its
// old content for a new one without checking the result.
GVariant* call(const std::string& name, const std::string& path, const std::string& interface, const std::string& method,
               GVariant* params, std::string* error) {
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  GVariant* r = nullptr;
  if (bus) {
    r = g_dbus_connection_call_sync(bus, name.c_str(), path.c_str(), interface.c_str(), method.c_str(), params, nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, 10'000, nullptr, &err);
    g_object_unref(bus);
  } else if (params) {
    // No call was made to take the floating arguments, so they are sunk and released here.
    g_variant_unref(g_variant_ref_sink(params));
  }
  if (err) {
    if (error) *error = err->message;
    g_error_free(err);
  }
  return r;
}

std::vector<MenuItem> menu_items(const std::string& name, const std::string& path) {
  const char* props[] = {"label", "enabled", "type", nullptr};
  // Asks for one level below the root: rows inside submenus aren't listed.
  GVariant* r = call(name, path, "com.canonical.dbusmenu", "GetLayout", g_variant_new("(ii^as)", 0, 1, props));
  std::vector<MenuItem> out;
  if (!r) return out;
  guint revision = 0;
  GVariant* layout = nullptr;
  // The layout is a triple of id, properties and children; the "@" hands it over whole, with a
  // reference to release. Index 2 below is its array of children.
  g_variant_get(r, "(u@(ia{sv}av))", &revision, &layout);
  GVariant* children = g_variant_get_child_value(layout, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    // Each child travels boxed in a variant and has to be unwrapped before its fields can be read.
    GVariant* child = g_variant_get_variant(boxed);
    MenuItem item;
    GVariant* child_props = nullptr;
    g_variant_get_child(child, 0, "i", &item.id);
    child_props = g_variant_get_child_value(child, 1);
    const char* s = nullptr;
    gboolean b = TRUE;
    // `s` points into child_props, so the label is copied into the item before that is released. A
    // separator is listed as "-", whatever label it has.
    if (g_variant_lookup(child_props, "type", "&s", &s) && std::strcmp(s, "separator") == 0) item.label = "-";
    else if (g_variant_lookup(child_props, "label", "&s", &s)) item.label = s;
    // A menu may omit a property that has its default value; the item then keeps the value
    // MenuItem starts with.
    if (g_variant_lookup(child_props, "enabled", "b", &b)) item.enabled = b;
    out.push_back(item);
    g_variant_unref(child_props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(layout);
  g_variant_unref(r);
  return out;
}

namespace {

// A window may go between listing it and asking about it: such errors are ignored, where Xlib's
// own handler would end the test.
int ignore_errors(Display*, XErrorEvent*) { return 0; }

struct Display_ {
  // The comma expression installs the handler before the display is opened. The handler applies to
  // the whole process and stays after the connection closes. `d` is null when there is no display,
  // which each user checks.
  Display* d = (XSetErrorHandler(ignore_errors), XOpenDisplay(nullptr));
  ~Display_() {
    if (d) XCloseDisplay(d);
  }
};

std::string role_of(Display* d, Window w) {
  const Atom role = XInternAtom(d, "WM_WINDOW_ROLE", False);
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  std::string out;
  // The length limit counts 32-bit units, so up to 1024 bytes are read. A missing role, or a
  // window that has just gone, gives "".
  if (XGetWindowProperty(d, w, role, 0, 256, False, XA_STRING, &type, &format, &n, &after, &data) == Success && data) {
    out.assign(reinterpret_cast<char*>(data), n);
    XFree(data);
  }
  return out;
}

}  // namespace

std::optional<XWindow> find_window(const std::string& role) {
  Display_ x;
  if (!x.d) return std::nullopt;
  Window root_return, parent;
  Window* children = nullptr;
  unsigned int n = 0;
  std::optional<XWindow> found;
  // Lists only the direct children of the root, bottom of the stack first, so a window that a
  // window manager has put inside a frame isn't found. Since the parent is the root, the x and y
  // returned are screen positions.
  if (!XQueryTree(x.d, DefaultRootWindow(x.d), &root_return, &parent, &children, &n)) return std::nullopt;
  for (unsigned int i = 0; i < n && !found; ++i) {
    if (role_of(x.d, children[i]) != role) continue;
    XWindowAttributes a{};
    // The window may have closed since its role was read; it is then passed over.
    if (!XGetWindowAttributes(x.d, children[i], &a)) continue;
    found = XWindow{children[i], a.map_state == IsViewable, a.x, a.y, a.width, a.height};
  }
  if (children) XFree(children);
  return found;
}

std::optional<Rgb> screen_pixel(int x, int y) {
  Display_ d;
  if (!d.d) return std::nullopt;
  // Reading from the root window takes what is visible on the screen, other windows included. A
  // point outside it gives no image.
  XImage* image = XGetImage(d.d, DefaultRootWindow(d.d), x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image) return std::nullopt;
  const unsigned long p = XGetPixel(image, 0, 0);
  XDestroyImage(image);
  // Takes red from the third byte, green from the second and blue from the lowest: 0x336699 gives
  // 51, 102, 153.
  return Rgb{static_cast<int>((p >> 16) & 0xff), static_cast<int>((p >> 8) & 0xff), static_cast<int>(p & 0xff)};
}

void paint_root(const std::string& colour) {
  Display_ d;
  if (!d.d) return;
  XColor c{};
  const Colormap map = DefaultColormap(d.d, DefaultScreen(d.d));
  if (!XParseColor(d.d, map, colour.c_str(), &c) || !XAllocColor(d.d, map, &c)) return;
  // Setting the background alone changes nothing on the screen; clearing the window is what
  // repaints it. An unknown colour name returned above, leaving the root as it was.
  XSetWindowBackground(d.d, DefaultRootWindow(d.d), c.pixel);
  XClearWindow(d.d, DefaultRootWindow(d.d));
  XFlush(d.d);
}

// Sends what a window manager sends when the close button is clicked. The application decides what
// to do with it, so the window may well stay open.
void request_close(unsigned long window) {
  Display_ x;
  if (!x.d) return;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = XInternAtom(x.d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(x.d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  // With an empty event mask, the server delivers the event to the client that created the window.
  XSendEvent(x.d, window, False, NoEventMask, &e);
  XFlush(x.d);
}

// Starts from the running test's own path, not the working directory: /b/tests/t gives
// /b/bin/halvane.
fs::path Halvane::program() {
  // Tests live in <build>/tests and the programs in <build>/bin.
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin" / "halvane";
}

Halvane::Halvane(const std::vector<std::string>& args, const std::map<std::string, std::string>& env, const fs::path& program) {
  static int n = 0;
  // The pid separates test processes running side by side, the counter the instances within one.
  log_ = fs::temp_directory_path() / ("halvane-" + std::to_string(getpid()) + "-" + std::to_string(n++) + ".log");
  const int fd = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  std::vector<std::string> argv{program.empty() ? Halvane::program().string() : program.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  // An ASAN_OPTIONS passed in `env` is kept, while one merely inherited gives way to the entry
  // added here.
  auto full_env = env;
  // GTK, GLib and WebKit keep their singletons until the process ends.
  full_env.try_emplace("ASAN_OPTIONS", "detect_leaks=0");
  pid_ = spawn(argv, full_env, fd);
  close(fd);
}

Halvane::~Halvane() {
  // A known status means the process has been reaped and its pid may belong to another by now, so
  // no signal is sent.
  if (!status_ && pid_ > 0) {
    kill(pid_, SIGTERM);
    if (!wait(std::chrono::seconds(20))) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  std::error_code ec;
  fs::remove(log_, ec);
}

// Returns the raw waitpid status, not the exit code: exit code 3 arrives as 768, so callers need
// WEXITSTATUS. None means it was still running at the limit, and waiting again is fine. The status
// is stored because a child can be reaped only once.
std::optional<int> Halvane::wait(std::chrono::milliseconds limit) {
  if (status_) return status_;
  wait_until(
      [&] {
        int s = 0;
        if (waitpid(pid_, &s, WNOHANG) == pid_) status_ = s;
        return status_.has_value();
      },
      limit);
  return status_;
}

// Reads the log afresh on each call, so it can be used while the program runs and gives what has
// been written so far.
std::string Halvane::output() {
  std::ifstream in(log_);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace ovist_desktop::testing
