// The overlay on a real Wayland desktop (a headless sway with Xwayland): a fullscreen Wayland
// window stands in for the game, the overlay is built and shown in the bottom-right corner the
// way the overlay page asks for it, and the compositor's own output (grim) says what is on top;
// the first showing is judged from the moment the overlay says it shows (what the page counts a
// notice's time from); then hidden and shown again, as for the next notice. Once as a window on Xwayland, once as a
// layer-shell surface, as a desktop without Xwayland has it. Skipped outside such a desktop (its
// session bus carries the application's name).
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "framework/app.h"
#include "overlay/overlay.h"
#include "support/patience.h"
#include "support/temp_dir.h"

// GTK and Xlib last: Xlib's macros (None, Bool, Status, …) would rewrite the headers above.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <X11/Xlib.h>

namespace ovist_desktop::overlay {
namespace {

using namespace std::chrono_literals;
using framework::AccessAuthority;
using framework::App;
using framework::AppOptions;
using framework::SchemeResponse;
using testing::wait_until;

struct Rgb {
  int r = 0, g = 0, b = 0;
};

// One pixel of the compositor's output, through grim's PPM form; none when grim fails.
std::optional<Rgb> pixel(int x, int y) {
  const std::string command = "grim -t ppm -g '" + std::to_string(x) + "," + std::to_string(y) + " 1x1' - 2>/dev/null";
  FILE* out = ::popen(command.c_str(), "r");
  if (!out) return std::nullopt;
  std::string data;
  std::array<char, 4096> buf{};
  while (std::size_t n = std::fread(buf.data(), 1, buf.size(), out)) data.append(buf.data(), n);
  if (::pclose(out) != 0 || data.size() < 3) return std::nullopt;
  const auto* p = reinterpret_cast<const unsigned char*>(data.data() + data.size() - 3);
  return Rgb{p[0], p[1], p[2]};
}

bool red(const std::optional<Rgb>& c) { return c && c->r > 200 && c->g < 60 && c->b < 60; }
bool green(const std::optional<Rgb>& c) { return c && c->g > 100 && c->r < 60 && c->b < 60; }
bool blue(const std::optional<Rgb>& c) { return c && c->b > 200 && c->r < 60 && c->g < 60; }

std::string text(const std::optional<Rgb>& c) {
  return c ? std::to_string(c->r) + "," + std::to_string(c->g) + "," + std::to_string(c->b) : "none";
}

// Runs fn on the main thread and waits for it.
template <class F>
auto on_main(F fn) -> decltype(fn()) {
  using Task = std::packaged_task<decltype(fn())()>;
  Task task(std::move(fn));
  auto done = task.get_future();
  g_idle_add_full(G_PRIORITY_DEFAULT, +[](gpointer t) {
    (*static_cast<Task*>(t))();
    return G_SOURCE_REMOVE;
  }, &task, nullptr);
  return done.get();
}

struct Seen {
  std::string case_name;
  bool shown_at_corner = false;  // red in the corner, green in the middle
  std::optional<Rgb> corner, middle;
  // The first showing of a window whose page never painted on it: the first frame the compositor
  // shows once the overlay says it shows holds the page, and before that the corner shows the
  // game or the page, nothing else (no unpainted surface of another colour).
  bool said_shown = false;
  std::optional<Rgb> first_frame;
  std::vector<Rgb> while_waiting;
  bool override_redirect = false;
  int x = -1, y = -1, width = 0, height = 0;
  // Shown again after hiding, its page changed meanwhile (as the next notice's card is drawn while
  // the window is hidden): the same window, the first frame the compositor shows after the
  // showing already holds the page (what it painted last, the new picture a frame or two later),
  // where a window built again on another display left the game showing through for up to 1.6 s.
  bool hidden = false;
  bool same_window = false;
  std::optional<Rgb> first_frame_again;
  bool new_page_shown = false;
};

class WaylandOverlay : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("WAYLAND_DISPLAY") || !std::getenv("SWAYSOCK")) GTEST_SKIP() << "not on a Wayland desktop";
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "the desktop has no session bus";
  }
};

TEST_F(WaylandOverlay, StaysAboveAFullscreenWaylandWindowInTheCornerAsked) {
  testing::TempDir data;
  // Without Xwayland only the layer surface is there to try.
  const std::string x_name = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";

  App app(AppOptions{"org.halvane.Test.WaylandOverlay", "halvane-ui", "halvane-ui://localhost", "", data.path().string(), false},
          AccessAuthority::builtin());
  app.on_scheme([](std::string_view) {
    return SchemeResponse{200, {{"Content-Type", "text/html"}}, "<html><body style=\"margin:0;background:#ff0000\"></body></html>"};
  });

  std::vector<Seen> seen;
  std::thread judge;
  const int status = app.run([&](App& a) {
    // The game: a fullscreen Wayland window, all green.
    GtkWidget* game = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, "window { background-color: #00a000; }", -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(game), GTK_STYLE_PROVIDER(css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    gtk_window_fullscreen(GTK_WINDOW(game));
    gtk_widget_show(game);

    judge = std::thread([&a, &seen, x_name] {
      struct Case {
        const char* name;
        std::optional<std::string> x_display;  // "" keeps Xwayland out
        Surface surface;
      };
      std::vector<Case> cases{{"layer shell", "", Surface::layer_shell}};
      if (!x_name.empty()) cases.insert(cases.begin(), Case{"on Xwayland", x_name, Surface::xwayland_popup});
      wait_until([] { return green(pixel(960, 540)); }, 20s);
      for (const auto& c : cases) {
        Seen s;
        s.case_name = c.name;
        std::optional<Desktop> slot;
        const bool built = on_main([&] {
          auto& d = desktop(slot, c.x_display);
          if (!d.surface || *d.surface != c.surface) return false;
          return build(a, d).has_value();
        });
        if (!built) {
          seen.push_back(s);
          continue;
        }
        // Shown once its page has loaded, as the overlay page asks when a notice is due.
        wait_until([&] {
          return on_main([&] { return !webkit_web_view_is_loading(a.window(kLabel)->view()); });
        });
        auto said = std::make_shared<std::atomic<bool>>(false);
        on_main([&] { return show_overlay(a, *slot, OverlayCorner::bottom_right, [said] { *said = true; }).has_value(); });
        s.said_shown = wait_until([&] {
          if (*said) return true;
          if (auto p = pixel(1920 - 20, 1080 - 20); p && !green(p) && !red(p)) s.while_waiting.push_back(*p);
          return false;
        }, 5s);
        s.first_frame = pixel(1920 - 20, 1080 - 20);
        s.shown_at_corner = wait_until([&] {
          s.corner = pixel(1920 - 20, 1080 - 20);
          s.middle = pixel(960, 540);
          return red(s.corner) && green(s.middle) && !red(pixel(1920 - 384 - 20, 1080 - 20));
        });
        if (slot->x_display) {
          const unsigned long xid = on_main([&] { return gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(a.window(kLabel)->gtk()))); });
          if (Display* x = XOpenDisplay(x_name.c_str())) {
            XWindowAttributes attrs{};
            ::Window child = 0;
            if (XGetWindowAttributes(x, xid, &attrs) &&
                XTranslateCoordinates(x, xid, DefaultRootWindow(x), 0, 0, &s.x, &s.y, &child)) {
              s.override_redirect = attrs.override_redirect;
              s.width = attrs.width;
              s.height = attrs.height;
            }
            XCloseDisplay(x);
          }
        }
        // Hidden as the page asks once its notice has gone, then shown again for the next; its GDK
        // window is held to see whether it is still the window's afterwards.
        GdkWindow* before = on_main([&] {
          return static_cast<GdkWindow*>(g_object_ref(gtk_widget_get_window(GTK_WIDGET(a.window(kLabel)->gtk()))));
        });
        on_main([&] { return show_overlay(a, *slot, std::nullopt).has_value(); });
        s.hidden = wait_until([&] { return green(pixel(1920 - 20, 1080 - 20)); });
        on_main([&] { return a.window(kLabel)->eval("document.body.style.background = '#0000ff'"); });
        on_main([&] { return show_overlay(a, *slot, OverlayCorner::bottom_right).has_value(); });
        s.first_frame_again = pixel(1920 - 20, 1080 - 20);
        s.new_page_shown = wait_until([&] { return blue(pixel(1920 - 20, 1080 - 20)); });
        s.same_window = on_main([&] {
          return gtk_widget_get_window(GTK_WIDGET(a.window(kLabel)->gtk())) == before && !gdk_window_is_destroyed(before);
        });
        on_main([&] {
          g_object_unref(before);
          release(a, *slot);
          a.destroy_window(kLabel);
          return true;
        });
        seen.push_back(s);
      }
      a.exit(0);
    });
    return true;
  });
  if (judge.joinable()) judge.join();
  ASSERT_EQ(status, 0);
  ASSERT_EQ(seen.size(), x_name.empty() ? 1u : 2u);
  for (const auto& s : seen) {
    SCOPED_TRACE(s.case_name);
    EXPECT_TRUE(s.said_shown);
    EXPECT_TRUE(red(s.first_frame)) << "the first frame once the overlay said it shows: " << text(s.first_frame);
    for (const auto& c : s.while_waiting) ADD_FAILURE() << "before the overlay said it shows, the corner showed " << text(c);
    EXPECT_TRUE(s.hidden);
    EXPECT_TRUE(s.same_window) << "the window was built again for the second showing";
    EXPECT_TRUE(red(s.first_frame_again) || blue(s.first_frame_again))
        << "the first frame after showing again: " << text(s.first_frame_again);
    EXPECT_TRUE(s.new_page_shown);
    EXPECT_TRUE(s.shown_at_corner) << "corner " << (s.corner ? std::to_string(s.corner->r) + "," + std::to_string(s.corner->g) + "," + std::to_string(s.corner->b) : "none")
                                   << " middle " << (s.middle ? std::to_string(s.middle->r) + "," + std::to_string(s.middle->g) + "," + std::to_string(s.middle->b) : "none");
  }
  if (x_name.empty()) return;
  // The Xwayland window is placed where asked, flush in the corner of Xwayland's 1920x1080.
  EXPECT_TRUE(seen[0].override_redirect);
  EXPECT_EQ(seen[0].x, 1920 - 384);
  EXPECT_EQ(seen[0].y, 1080 - 200);
  EXPECT_EQ(seen[0].width, 384);
  EXPECT_EQ(seen[0].height, 200);
}

}  // namespace
}  // namespace ovist_desktop::overlay
