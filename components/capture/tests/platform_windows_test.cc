/*
 * Checks window listing, window lookup by process and client sizes against a live X server.
 * Windows come from two places: helper processes, which stand for other programs, and the test
 * process itself, whose windows must stay unlisted unless they claim another process. A test
 * changes a window through one X connection, syncs, and then asks the code under test, which reads
 * the server's current state. The last tests cover windows that are gone, the text form of window
 * ids, and a process without a display.
 */
#include "capture/platform/windows.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "capture/platform/x_display.h"
#include "support/desktop.h"

// Xlib last: its macros (None, Bool) clash with GoogleTest's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace ovist_capture::platform {
namespace {

using ovist_capture::testing::TestWindow;

// Takes a fresh list on every call, so a test can ask again after mapping or unmapping. Ids are
// compared as decimal text.
std::optional<WindowInfo> listed(unsigned long xid) {
  for (const auto& w : list_windows()) {
    if (w.id == std::to_string(xid)) return w;
  }
  return std::nullopt;
}

// Windows of the test process itself, optionally claiming another process through _NET_WM_PID.
class OwnWindows {
 public:
  OwnWindows() : display_(open_display()) {}
  // Without a pid the window carries no _NET_WM_PID, so its process can be found only by way of
  // its X client.
  Window make(int width, int height, std::optional<long> pid, const char* title = "own window") {
    Display* d = display_->get();
    Window w = XCreateSimpleWindow(d, display_->root(), 0, 0, static_cast<unsigned>(width),
                                   static_cast<unsigned>(height), 0, 0, 0);
    XStoreName(d, w, title);
    if (pid) {
      // Xlib takes property data of format 32 as an array of long, even where long has 64 bits; a
      // 32-bit integer here would be read past its end.
      long value = *pid;
      XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&value), 1);
    }
    XMapWindow(d, w);
    // Waits until the server has handled the requests. Otherwise they could still sit in this
    // connection's buffer while another connection lists the windows.
    XSync(d, False);
    return w;
  }
  void unmap(Window w) {
    XUnmapWindow(display_->get(), w);
    XSync(display_->get(), False);
  }
  Display* get() { return display_->get(); }

 private:
  std::optional<XDisplay> display_;
};

TEST(Windows, ListsOtherProcessesWindowsWithTrimmedTitlesAndPids) {
  auto with_pid = TestWindow::open({.title = "  Spaced Title \t"});
  auto without_pid = TestWindow::open({.title = "No pid", .with_pid = false});
  auto blank = TestWindow::open({.title = "   "});
  auto hidden = TestWindow::open({.title = "Unmapped", .mapped = false});

  auto a = listed(with_pid.xid());
  ASSERT_TRUE(a);
  EXPECT_EQ(a->title, "Spaced Title");
  EXPECT_EQ(a->process_id, static_cast<std::uint32_t>(with_pid.pid()));
  EXPECT_EQ(a->process_name, "capture_test_window");

  // Without _NET_WM_PID the X-Resource extension names the client's process.
  auto b = listed(without_pid.xid());
  ASSERT_TRUE(b);
  EXPECT_EQ(b->process_id, static_cast<std::uint32_t>(without_pid.pid()));
  EXPECT_EQ(b->process_name, "capture_test_window");

  // A title of spaces alone is empty after trimming, and such a window is left out, just as an
  // unmapped one is.
  EXPECT_FALSE(listed(blank.xid()));
  EXPECT_FALSE(listed(hidden.xid()));
  with_pid.command("unmap");
  EXPECT_FALSE(listed(with_pid.xid()));
  hidden.command("map");
  // Being unlisted is not lasting: once mapped, the same window appears.
  EXPECT_TRUE(listed(hidden.xid()));
}

TEST(Windows, NeverListsTheRecordersOwnWindows) {
  OwnWindows own;
  auto plain = own.make(200, 100, std::nullopt);  // found by the X-Resource extension
  auto claimed = own.make(200, 100, static_cast<long>(getpid()));
  auto other = TestWindow::open({.title = "other"});
  EXPECT_FALSE(listed(plain));
  EXPECT_FALSE(listed(claimed));
  // Shows that the two windows above are missing by rule and not because the list is empty.
  EXPECT_TRUE(listed(other.xid()));
}

TEST(Windows, OwnedToolAndHiddenWindowsAreLeftOut) {
  OwnWindows own;
  Display* d = own.get();
  auto atom = [d](const char* name) { return XInternAtom(d, name, False); };
  // Atoms are copied into longs for the same format 32 rule; the property is replaced as a whole,
  // then synced.
  auto set_atoms = [&](Window w, const char* property, std::vector<Atom> values) {
    std::vector<long> longs(values.begin(), values.end());
    XChangeProperty(d, w, atom(property), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(longs.data()), static_cast<int>(longs.size()));
    XSync(d, False);
  };
  auto owner = TestWindow::open({.title = "owner"});
  struct Case {
    const char* name;
    std::function<void(Window)> change;
    bool kept;
  };
  // The hidden state comes second in its list, after one that alone does no harm, so looking at
  // only the first atom would fail this case.
  const Case cases[] = {
      {"normal type", [&](Window w) { set_atoms(w, "_NET_WM_WINDOW_TYPE", {atom("_NET_WM_WINDOW_TYPE_NORMAL")}); },
       true},
      {"dock type", [&](Window w) { set_atoms(w, "_NET_WM_WINDOW_TYPE", {atom("_NET_WM_WINDOW_TYPE_DOCK")}); },
       false},
      {"utility type", [&](Window w) { set_atoms(w, "_NET_WM_WINDOW_TYPE", {atom("_NET_WM_WINDOW_TYPE_UTILITY")}); },
       false},
      {"hidden state",
       [&](Window w) { set_atoms(w, "_NET_WM_STATE", {atom("_NET_WM_STATE_ABOVE"), atom("_NET_WM_STATE_HIDDEN")}); },
       false},
      {"other state", [&](Window w) { set_atoms(w, "_NET_WM_STATE", {atom("_NET_WM_STATE_ABOVE")}); }, true},
      {"transient",
       [&](Window w) {
         XSetTransientForHint(d, w, owner.xid());
         XSync(d, False);
       },
       false},
  };
  // Claimed by the owner process so that the own-process rule does not hide them.
  for (const auto& c : cases) {
    // Each window carries its case's name as title, which also lets the check below tell that the
    // right window was found.
    auto w = own.make(100, 100, static_cast<long>(owner.pid()), c.name);
    c.change(w);
    auto info = listed(w);
    EXPECT_EQ(info.has_value(), c.kept) << c.name;
    if (info) {
      EXPECT_EQ(info->title, c.name);
    }
  }
}

TEST(Windows, WindowManagerClientListGivesTheWindowsAndTheirOrder) {
  OwnWindows own;
  auto first = TestWindow::open({.title = "first"});
  auto second = TestWindow::open({.title = "second"});
  auto third = TestWindow::open({.title = "third"});
  // The second window is mapped but absent from this list, and the third stands before the first.
  // The expected titles therefore hold only if the property decides both which windows are listed
  // and their order.
  std::vector<long> clients{static_cast<long>(third.xid()), static_cast<long>(first.xid())};
  Display* d = own.get();
  XChangeProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_CLIENT_LIST", False), XA_WINDOW, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(clients.data()), 2);
  XSync(d, False);
  std::vector<std::string> titles;
  for (const auto& w : list_windows()) titles.push_back(w.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"third", "first"}));
}

TEST(Windows, ProcessWindowTakesTheLargestClientArea) {
  OwnWindows own;
  auto owner = TestWindow::open({.title = "owner", .width = 100, .height = 100});
  const long pid = owner.pid();
  // Three windows now claim this process: its own of 100x100, then 800x600 and 1920x1080. The
  // areas are 10000, 480000 and 2073600, so the last one wins.
  auto small = own.make(800, 600, pid);
  auto large = own.make(1920, 1080, pid);
  EXPECT_EQ(find_process_window(static_cast<std::uint32_t>(pid)), std::to_string(large));
  EXPECT_EQ(window_client_size(large), (ClientSize{1920, 1080}));

  // On a tie the later window of the list wins (X lists later windows above earlier ones).
  auto tie = own.make(1920, 1080, pid);
  EXPECT_EQ(find_process_window(static_cast<std::uint32_t>(pid)), std::to_string(tie));

  own.unmap(large);
  own.unmap(tie);
  // Unmapped windows do not compete, so the choice falls back to the 800x600 window, still ahead
  // of the 100x100 one.
  EXPECT_EQ(find_process_window(static_cast<std::uint32_t>(pid)), std::to_string(small));
  EXPECT_FALSE(window_client_size(large));
  EXPECT_FALSE(window_viewable(large));
  EXPECT_TRUE(window_viewable(small));
  own.unmap(small);
  owner.command("unmap");
  // The process still runs and has its windows, but none is mapped, which gives the same answer as
  // an unknown process id.
  EXPECT_EQ(find_process_window(static_cast<std::uint32_t>(pid)), std::nullopt);
  EXPECT_EQ(find_process_window(999999), std::nullopt);
}

TEST(Windows, ClientSizeOfGoneWindowsAndWindowIds) {
  auto window = TestWindow::open({.width = 320, .height = 240});
  EXPECT_EQ(window_client_size(window.xid()), (ClientSize{320, 240}));
  window.command("destroy");
  // The id now names no window, and the server answers requests on it with an error. Xlib's
  // default handler would end the process on that, so an empty result also shows that the error
  // was caught.
  EXPECT_FALSE(window_client_size(window.xid()));
  EXPECT_FALSE(window_viewable(window.xid()));
  EXPECT_FALSE(window_client_size(0));

  struct Case {
    const char* text;
    std::optional<unsigned long> id;
  };
  // Decimal digits with at most one plus sign in front; a leading zero does not mean octal, so
  // "0123" is 123. The largest id is 4294967295, the top of 32 bits, and one more is refused
  // rather than wrapped.
  const Case cases[] = {{"123", 123},           {"+123", 123},        {"0123", 123},          {"-5", std::nullopt},
                        {"12a", std::nullopt},  {"", std::nullopt},   {"+", std::nullopt},    {" 1", std::nullopt},
                        {"++1", std::nullopt},  {"4294967295", 4294967295ul}, {"4294967296", std::nullopt},
                        {"99999999999999999999999", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(parse_window_id(c.text), c.id) << c.text;
}

TEST(Windows, NoDisplayGivesNothing) {
  auto window = TestWindow::open();
  const std::string saved = getenv("DISPLAY");
  // Unset only after the window is open, since the helper needs the display itself. The window
  // still exists, so the empty results come from the missing display alone.
  unsetenv("DISPLAY");
  EXPECT_TRUE(list_windows().empty());
  EXPECT_FALSE(window_client_size(window.xid()));
  EXPECT_FALSE(find_process_window(static_cast<std::uint32_t>(window.pid())));
  setenv("DISPLAY", saved.c_str(), 1);
}

}  // namespace
}  // namespace ovist_capture::platform
