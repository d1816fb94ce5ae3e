// A program that opens one X window for the capture tests, so the window belongs to another
// process. Usage: capture_test_window [--title T] [--width W] [--height H] [--no-pid] [--unmapped]
// Prints the window id in decimal, then obeys lines on standard input: "map", "unmap",
// "destroy", "title T". Ends when standard input closes.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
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

}  // namespace

int main(int argc, char** argv) {
  std::string title = "Halvane test window";
  int width = 320, height = 240;
  bool with_pid = true, mapped = true;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
    if (a == "--title") title = next();
    else if (a == "--width") width = std::atoi(next().c_str());
    else if (a == "--height") height = std::atoi(next().c_str());
    else if (a == "--no-pid") with_pid = false;
    else if (a == "--unmapped") mapped = false;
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
    } else if (line.rfind("title ", 0) == 0 && alive) set_title(d, w, line.substr(6));
    XSync(d, False);
    std::printf("ok\n");
    std::fflush(stdout);
  }
  XCloseDisplay(d);
  return 0;
}
