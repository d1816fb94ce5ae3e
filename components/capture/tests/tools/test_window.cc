// A program that opens one X window for the capture tests, so the window belongs to another
// process. Usage: capture_test_window [--title T] [--width W] [--height H] [--no-pid] [--unmapped]
// [--fixed-size] (a window of one size, which a tiling window manager floats at that size)
// Prints the window id in decimal, then obeys lines on standard input: "map", "unmap",
// "destroy", "title T", "fullscreen". Ends when standard input closes.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

namespace {

void set_title(Display* d, Window w, const std::string& title) {
  XStoreName(d, w, title.c_str());
  const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  XChangeProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
}

// Whether a window manager announces itself (EWMH), so that it decides about fullscreen.
bool window_manager_running(Display* d) {
  const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  const bool found = XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type, &format, &items,
                                        &after, &data) == Success &&
                     type == XA_WINDOW && items == 1;
  if (data) XFree(data);
  return found;
}

// Minimum and maximum size both `width` x `height`, or no size hints with 0.
void fix_size(Display* d, Window w, int width, int height) {
  XSizeHints hints{};
  if (width > 0 && height > 0) {
    hints.flags = PMinSize | PMaxSize;
    hints.min_width = hints.max_width = width;
    hints.min_height = hints.max_height = height;
  }
  XSetWMNormalHints(d, w, &hints);
}

// Asks the window manager for fullscreen, or covers the screen where none runs.
void go_fullscreen(Display* d, Window w) {
  fix_size(d, w, 0, 0);
  if (!window_manager_running(d)) {
    XMoveResizeWindow(d, w, 0, 0, static_cast<unsigned>(DisplayWidth(d, DefaultScreen(d))),
                      static_cast<unsigned>(DisplayHeight(d, DefaultScreen(d))));
    return;
  }
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(d, "_NET_WM_STATE", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = 1;  // _NET_WM_STATE_ADD
  e.xclient.data.l[1] = static_cast<long>(XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", False));
  e.xclient.data.l[3] = 1;  // a normal application
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
}

}  // namespace

int main(int argc, char** argv) {
  std::string title = "Halvane test window";
  int width = 320, height = 240;
  bool with_pid = true, mapped = true, fixed = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
    if (a == "--title") title = next();
    else if (a == "--width") width = std::atoi(next().c_str());
    else if (a == "--height") height = std::atoi(next().c_str());
    else if (a == "--no-pid") with_pid = false;
    else if (a == "--unmapped") mapped = false;
    else if (a == "--fixed-size") fixed = true;
  }
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) {
    std::fprintf(stderr, "capture_test_window: no display\n");
    return 1;
  }
  const int screen = DefaultScreen(d);
  const Window w = XCreateSimpleWindow(d, RootWindow(d, screen), 10, 10, static_cast<unsigned>(width),
                                       static_cast<unsigned>(height), 0, BlackPixel(d, screen), WhitePixel(d, screen));
  set_title(d, w, title);
  if (with_pid) {
    const long pid = static_cast<long>(getpid());
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
  }
  if (fixed) fix_size(d, w, width, height);
  if (mapped) XMapWindow(d, w);
  XSync(d, False);
  std::printf("%lu\n", static_cast<unsigned long>(w));
  std::fflush(stdout);
  std::string line;
  bool alive = true;
  while (std::getline(std::cin, line)) {
    if (line == "map" && alive) XMapWindow(d, w);
    else if (line == "unmap" && alive) XUnmapWindow(d, w);
    else if (line == "destroy" && alive) {
      XDestroyWindow(d, w);
      alive = false;
    } else if (line.rfind("title ", 0) == 0 && alive) {
      set_title(d, w, line.substr(6));
    } else if (line == "fullscreen" && alive) {
      go_fullscreen(d, w);
    }
    XSync(d, False);
    std::printf("ok\n");
    std::fflush(stdout);
  }
  XCloseDisplay(d);
  return 0;
}
