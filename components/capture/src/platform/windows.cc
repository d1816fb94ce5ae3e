// The window queries over EWMH properties, with the X-Resource extension for windows that do not
// name their process.
#include "capture/platform/windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>

#include <charconv>
#include <climits>

#include "capture/platform/processes.h"
#include "capture/platform/x_display.h"
#include "protocol/text/utf8.h"
#include "runtime/log.h"

namespace ovist_capture::platform {

namespace {

constexpr const char* kWindowsTarget = "ovist_capture::win32";

struct Atoms {
  Atom client_list;
  Atom wm_pid;
  Atom wm_name;
  Atom utf8_string;
  Atom window_type;
  Atom type_normal;
  Atom wm_state;
  Atom state_hidden;
};

Atoms intern_atoms(Display* d) {
  const char* names[] = {"_NET_CLIENT_LIST",     "_NET_WM_PID",   "_NET_WM_NAME",          "UTF8_STRING",
                         "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_STATE",
                         "_NET_WM_STATE_HIDDEN"};
  Atom atoms[8] = {};
  XInternAtoms(d, const_cast<char**>(names), 8, False, atoms);
  return Atoms{atoms[0], atoms[1], atoms[2], atoms[3], atoms[4], atoms[5], atoms[6], atoms[7]};
}

// A whole property of 32-bit items (longs on the client side) or nothing.
std::optional<std::vector<unsigned long>> long_property(Display* d, Window w, Atom name, Atom type) {
  Atom actual_type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, name, 0, 1 << 16, False, type, &actual_type, &format, &count, &after, &data) !=
      Success) {
    return std::nullopt;
  }
  std::optional<std::vector<unsigned long>> values;
  if (data != nullptr && actual_type == type && format == 32) {
    auto* items = reinterpret_cast<unsigned long*>(data);
    values.emplace(items, items + count);
  }
  if (data != nullptr) XFree(data);
  return values;
}

std::optional<std::string> utf8_property(Display* d, Window w, Atom name, Atom utf8) {
  Atom actual_type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, name, 0, 1 << 16, False, utf8, &actual_type, &format, &count, &after, &data) !=
      Success) {
    return std::nullopt;
  }
  std::optional<std::string> text;
  if (data != nullptr && actual_type == utf8 && format == 8) text.emplace(reinterpret_cast<char*>(data), count);
  if (data != nullptr) XFree(data);
  return text;
}

// WM_NAME in whatever encoding it carries (STRING, COMPOUND_TEXT, UTF8_STRING), as UTF-8.
std::optional<std::string> wm_name(Display* d, Window w) {
  XTextProperty prop{};
  if (XGetWMName(d, w, &prop) == 0 || prop.value == nullptr) return std::nullopt;
  std::optional<std::string> text;
  char** list = nullptr;
  int count = 0;
  if (Xutf8TextPropertyToTextList(d, &prop, &list, &count) >= Success && list != nullptr) {
    std::string joined;
    for (int i = 0; i < count; ++i) joined += list[i];
    text = std::move(joined);
    XFreeStringList(list);
  }
  XFree(prop.value);
  return text;
}

std::optional<std::uint32_t> xres_pid(Display* d, Window w) {
  int event_base = 0;
  int error_base = 0;
  if (!XResQueryExtension(d, &event_base, &error_base)) return std::nullopt;
  XResClientIdSpec spec{w, XRES_CLIENT_ID_PID_MASK};
  long count = 0;
  XResClientIdValue* values = nullptr;
  if (XResQueryClientIds(d, 1, &spec, &count, &values) != Success) return std::nullopt;
  std::optional<std::uint32_t> pid;
  for (long i = 0; i < count && !pid; ++i) {
    pid_t value = XResGetClientPid(&values[i]);
    if (value > 0) pid = static_cast<std::uint32_t>(value);
  }
  XResClientIdsDestroy(count, values);
  return pid;
}

std::vector<Window> top_level_windows(Display* d, Window root, const Atoms& atoms) {
  if (auto list = long_property(d, root, atoms.client_list, XA_WINDOW)) {
    return std::vector<Window>(list->begin(), list->end());
  }
  Window root_return = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  std::vector<Window> windows;
  if (XQueryTree(d, root, &root_return, &parent, &children, &count) == 0) {
    OVIST_LOG_WARN(kWindowsTarget, "enumerating windows", {"error", "the X server refused to list the root's children"});
  } else if (children != nullptr) {
    windows.assign(children, children + count);
  }
  if (children != nullptr) XFree(children);
  return windows;
}

bool capturable(Display* d, Window w, const Atoms& atoms) {
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(d, w, &attributes) == 0 || attributes.map_state != IsViewable) return false;
  if (attributes.c_class == InputOnly) return false;
  Window owner = 0;
  if (XGetTransientForHint(d, w, &owner) != 0) return false;
  if (auto types = long_property(d, w, atoms.window_type, XA_ATOM); types && !types->empty()) {
    bool normal = false;
    for (auto t : *types) normal = normal || t == atoms.type_normal;
    if (!normal) return false;
  }
  if (auto states = long_property(d, w, atoms.wm_state, XA_ATOM)) {
    for (auto s : *states) {
      if (s == atoms.state_hidden) return false;
    }
  }
  return true;
}

std::optional<std::uint32_t> window_pid(Display* d, Window w, const Atoms& atoms) {
  if (auto pid = long_property(d, w, atoms.wm_pid, XA_CARDINAL); pid && !pid->empty() && (*pid)[0] > 0) {
    return static_cast<std::uint32_t>((*pid)[0]);
  }
  return xres_pid(d, w);
}

std::optional<ClientSize> client_size(Display* d, Window w) {
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(d, w, &attributes) == 0 || attributes.map_state != IsViewable) return std::nullopt;
  if (attributes.width <= 0 || attributes.height <= 0) return std::nullopt;
  return ClientSize{static_cast<std::uint32_t>(attributes.width), static_cast<std::uint32_t>(attributes.height)};
}

}  // namespace

std::vector<WindowInfo> list_windows() {
  std::vector<WindowInfo> windows;
  auto display = open_display();
  if (!display) return windows;
  Display* d = display->get();
  auto atoms = intern_atoms(d);
  auto self = own_pid();
  for (Window w : top_level_windows(d, display->root(), atoms)) {
    if (!capturable(d, w, atoms)) continue;
    auto raw = utf8_property(d, w, atoms.wm_name, atoms.utf8_string);
    if (!raw) raw = wm_name(d, w);
    if (!raw) continue;
    auto text = ovist_protocol::text::lossy_utf8(*raw);
    auto title = ovist_protocol::text::trim_white_space(text);
    if (title.empty()) continue;
    auto pid = window_pid(d, w, atoms).value_or(0);
    if (pid == self) continue;
    windows.push_back(WindowInfo{std::to_string(w), std::string(title), pid,
                                 pid == 0 ? std::string() : process_exe_name(pid).value_or("")});
  }
  return windows;
}

std::optional<std::string> find_process_window(std::uint32_t pid) {
  auto windows = list_windows();
  auto display = open_display();
  if (!display) return std::nullopt;
  std::optional<std::string> best;
  std::uint64_t best_area = 0;
  for (const auto& window : windows) {
    if (window.process_id != pid) continue;
    auto handle = parse_window_id(window.id);
    if (!handle) continue;
    auto size = client_size(display->get(), *handle);
    if (!size) continue;
    auto area = std::uint64_t{size->width} * size->height;
    if (!best || area >= best_area) {
      best = window.id;
      best_area = area;
    }
  }
  return best;
}

std::optional<ClientSize> window_client_size(unsigned long window) {
  if (window == 0) return std::nullopt;
  auto display = open_display();
  if (!display) return std::nullopt;
  return client_size(display->get(), window);
}

std::optional<ClientSize> window_client_size(const XDisplay& display, unsigned long window) {
  if (window == 0) return std::nullopt;
  return client_size(display.get(), window);
}

bool window_viewable(unsigned long window) {
  if (window == 0) return false;
  auto display = open_display();
  if (!display) return false;
  XWindowAttributes attributes{};
  return XGetWindowAttributes(display->get(), window, &attributes) != 0 && attributes.map_state == IsViewable;
}

std::optional<unsigned long> parse_window_id(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  unsigned long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // XIDs are 29-bit values; anything wider names no window.
  if (value > 0xFFFFFFFFul) return std::nullopt;
  return value;
}

}  // namespace ovist_capture::platform
