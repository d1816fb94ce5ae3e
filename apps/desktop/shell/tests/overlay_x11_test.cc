// The overlay on a plain X display with no compositing manager (Xvfb, as scripts/with-desktop
// starts it): a green window stands in for the game under the overlay's corner, and the overlay's
// page holds a card in its corner from the start, as the overlay page has drawn its notice by the
// time it asks to be shown. What the screen holds is read from the root window while the overlay
// shows for the first time and again after a hide: outside the card the game stays visible
// throughout (no box of the window's size over it), and the card shows once it has drawn.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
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
#include <X11/Xutil.h>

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
std::string text(const Rgb& c) { return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b); }
bool green(const Rgb& c) { return c.g > 120 && c.r < 60 && c.b < 60; }
bool red(const Rgb& c) { return c.r > 200 && c.g < 60 && c.b < 60; }
bool blue(const Rgb& c) { return c.b > 200 && c.r < 60 && c.g < 60; }

// The overlay's rectangle in the top-right corner of the screen, read from the root window of a
// connection of the judge's own.
class Screen {
 public:
  Screen() : x_(XOpenDisplay(nullptr)) {}
  ~Screen() {
    if (x_) XCloseDisplay(x_);
  }
  bool open() const { return x_ != nullptr; }
  // The pixels of the overlay's 384x200 area, row by row.
  std::vector<Rgb> area() {
    std::vector<Rgb> out;
    XImage* image = XGetImage(x_, DefaultRootWindow(x_), DisplayWidth(x_, DefaultScreen(x_)) - 384, 0, 384, 200, AllPlanes, ZPixmap);
    if (!image) return out;
    out.reserve(384 * 200);
    for (int y = 0; y < 200; ++y) {
      for (int x = 0; x < 384; ++x) {
        const unsigned long p = XGetPixel(image, x, y);
        out.push_back(Rgb{static_cast<int>((p >> 16) & 0xff), static_cast<int>((p >> 8) & 0xff), static_cast<int>(p & 0xff)});
      }
    }
    XDestroyImage(image);
    return out;
  }

 private:
  Display* x_;
};

// The card: 120x60 at 28 px in from the top and right edges of the 384x200 window.
bool in_card(int x, int y) { return x >= 384 - 28 - 120 && x < 384 - 28 && y >= 28 && y < 28 + 60; }
// Well inside it, away from its edges' antialiasing.
bool card_middle(int x, int y) { return x >= 384 - 28 - 110 && x < 384 - 38 && y >= 38 && y < 78; }

struct Look {
  int outside_not_game = 0;    // pixels outside the card that were not the game's green
  Rgb outside_sample{};        // one of them
  int card_other = 0;          // pixels well inside the card neither green nor the card's colour
  Rgb card_sample{};
  bool card_shown = false;     // every pixel well inside the card in the card's colour
};

Look look(const std::vector<Rgb>& area, bool (*card_colour)(const Rgb&)) {
  Look l;
  if (area.empty()) return l;
  bool all_card = true;
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 384; ++x) {
      const Rgb& c = area[static_cast<std::size_t>(y * 384 + x)];
      if (!in_card(x, y)) {
        if (!green(c) && l.outside_not_game++ == 0) l.outside_sample = c;
      } else if (card_middle(x, y)) {
        if (!card_colour(c)) all_card = false;
        if (!green(c) && !card_colour(c) && !red(c) && l.card_other++ == 0) l.card_sample = c;
      }
    }
  }
  l.card_shown = all_card;
  return l;
}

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

// The overlay's page: a red card in its corner on a clear page.
SchemeResponse card_page() {
  return SchemeResponse{200, {{"Content-Type", "text/html"}},
                        "<html><body style=\"margin:0;background:transparent\">"
                        "<div id=\"card\" style=\"position:fixed;top:28px;right:28px;width:120px;height:60px;background:#ff0000\">"
                        "</div></body></html>"};
}

// The game: an undecorated green window over the whole screen.
void show_game() {
  GtkWidget* game = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "window { background-color: #00a000; }", -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(game), GTK_STYLE_PROVIDER(css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  gtk_window_set_decorated(GTK_WINDOW(game), FALSE);
  gtk_window_move(GTK_WINDOW(game), 0, 0);
  GdkRectangle whole{};
  gdk_monitor_get_geometry(gdk_display_get_monitor(gdk_display_get_default(), 0), &whole);
  gtk_window_set_default_size(GTK_WINDOW(game), whole.x + whole.width, whole.y + whole.height);
  gtk_widget_show(game);
}

// Waits until the game fills the overlay's corner of the screen.
void wait_for_game(Screen& screen) {
  wait_until([&] {
    const auto area = screen.area();
    return !area.empty() && green(area.front()) && green(area.back());
  });
}

// Builds the overlay as an X window, then waits until its page has loaded (the overlay page asks
// to be shown only once it has); false if it could not be built so.
bool build_overlay(App& a, std::optional<Desktop>& slot) {
  const bool built = on_main([&] {
    auto& d = desktop(slot);
    return d.surface && *d.surface == Surface::x11_window && build(a, d).has_value();
  });
  if (built) wait_until([&] { return on_main([&] { return !webkit_web_view_is_loading(a.window(kLabel)->view()); }); });
  return built;
}

// Hides the overlay, as once its notice has gone, until the game shows where the card was; the
// next notice's card is then drawn, blue, while it is hidden.
void hide_and_draw_next(App& a, Desktop& d, Screen& screen) {
  on_main([&] { return show_overlay(a, d, std::nullopt).has_value(); });
  wait_until([&] {
    const auto area = screen.area();
    return !area.empty() && look(area, green).card_shown;
  });
  on_main([&] { return a.window(kLabel)->eval("document.getElementById('card').style.background = '#0000ff'"); });
}

// Gives up the overlay's surface and closes its window.
void take_down(App& a, Desktop& d) {
  on_main([&] {
    release(a, d);
    a.destroy_window(kLabel);
    return true;
  });
}

// One showing: everything seen from the call until the card has shown and stayed for a while.
struct Showing {
  std::string name;
  bool said_shown = false;
  bool card_shown = false;
  int frames = 0;
  std::vector<std::string> faults;
};

Showing watch(App& a, std::optional<Desktop>& slot, Screen& screen, const std::string& name, bool (*card_colour)(const Rgb&)) {
  Showing s;
  s.name = name;
  auto said = std::make_shared<std::atomic<bool>>(false);
  const bool asked = on_main([&] { return show_overlay(a, *slot, OverlayCorner::top_right, [said] { *said = true; }).has_value(); });
  if (!asked) {
    s.faults.push_back("show_overlay failed");
    return s;
  }
  const auto judge = [&](const Look& l) {
    ++s.frames;
    if (l.outside_not_game > 0)
      s.faults.push_back(std::to_string(l.outside_not_game) + " pixels outside the card hid the game, e.g. " + text(l.outside_sample));
    if (l.card_other > 0) s.faults.push_back("the card's place showed " + text(l.card_sample));
    return l.card_shown;
  };
  s.card_shown = wait_until([&] { return judge(look(screen.area(), card_colour)); });
  s.said_shown = wait_until([&] { return said->load(); });
  // A while longer: the card stays, the game stays around it.
  const auto until = std::chrono::steady_clock::now() + 500ms;
  while (std::chrono::steady_clock::now() < until) {
    const Look l = look(screen.area(), card_colour);
    judge(l);
    if (!l.card_shown) s.faults.push_back("the card went");
  }
  return s;
}

TEST(X11Overlay, WithoutACompositorShowsTheGameAroundTheCardAndNothingBeforeItHasDrawn) {
  testing::TempDir data;
  Screen screen;
  ASSERT_TRUE(screen.open());

  App app(AppOptions{"org.halvane.Test.X11Overlay", "halvane-ui", "halvane-ui://localhost", "", data.path().string(), false},
          AccessAuthority::builtin());
  app.on_scheme([](std::string_view) { return card_page(); });

  std::vector<Showing> seen;
  bool composited = true;
  std::thread judge;
  const int status = app.run([&](App& a) {
    show_game();
    composited = gdk_screen_is_composited(gdk_screen_get_default());

    judge = std::thread([&a, &seen, &screen] {
      std::optional<Desktop> slot;
      wait_for_game(screen);
      if (build_overlay(a, slot)) {
        seen.push_back(watch(a, slot, screen, "the first showing", red));
        hide_and_draw_next(a, *slot, screen);
        seen.push_back(watch(a, slot, screen, "a later showing", blue));
        take_down(a, *slot);
      }
      a.exit(0);
    });
    return true;
  });
  if (judge.joinable()) judge.join();
  ASSERT_EQ(status, 0);
  ASSERT_FALSE(composited) << "this case is about a display without a compositing manager";
  ASSERT_EQ(seen.size(), 2u) << "the overlay was not built";
  for (const auto& s : seen) {
    SCOPED_TRACE(s.name);
    EXPECT_TRUE(s.card_shown);
    EXPECT_TRUE(s.said_shown);
    EXPECT_GT(s.frames, 1);
    for (std::size_t i = 0; i < s.faults.size() && i < 5; ++i) ADD_FAILURE() << s.faults[i];
  }
}

// What a compositing manager tells the X clients: it owns the screen's _NET_WM_CM_S0 selection,
// on a connection of its own, until it stops. Nothing is composited for real (Xvfb shows a
// transparent window's clear pixels black all the same): GDK and so the overlay take the screen
// for composited while it runs.
class CompositorClaim {
 public:
  CompositorClaim() : x_(XOpenDisplay(nullptr)) {
    if (!x_) return;
    const ::Window root = DefaultRootWindow(x_);
    owner_ = XCreateSimpleWindow(x_, root, 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(x_, XInternAtom(x_, "_NET_WM_CM_S0", False), owner_, CurrentTime);
    XSync(x_, False);
  }
  ~CompositorClaim() { stop(); }
  bool claimed() const { return x_ && XGetSelectionOwner(x_, XInternAtom(x_, "_NET_WM_CM_S0", False)) == owner_; }
  // Stops, as a compositing manager that quits or crashes: its connection ends.
  void stop() {
    if (x_) XCloseDisplay(x_);
    x_ = nullptr;
  }

 private:
  Display* x_ = nullptr;
  ::Window owner_ = 0;
};

// A compositing manager that stops while a notice shows: the notice goes on showing its card with
// the game around it, as it would have from the start on a screen nothing composites, without
// waiting to be hidden; and so does the next one.
TEST(X11Overlay, ANoticeShowingWhenTheCompositorStopsKeepsTheGameAroundItsCard) {
  testing::TempDir data;
  Screen screen;
  ASSERT_TRUE(screen.open());
  CompositorClaim compositor;
  ASSERT_TRUE(compositor.claimed());

  App app(AppOptions{"org.halvane.Test.X11OverlayCompositorStops", "halvane-ui", "halvane-ui://localhost", "", data.path().string(), false},
          AccessAuthority::builtin());
  app.on_scheme([](std::string_view) { return card_page(); });

  bool composited_at_first = false, composited_after = true;
  Look last{};
  std::vector<Showing> seen;
  std::thread judge;
  const int status = app.run([&](App& a) {
    show_game();

    judge = std::thread([&] {
      std::optional<Desktop> slot;
      const auto composited = [] { return on_main([] { return static_cast<bool>(gdk_screen_is_composited(gdk_screen_get_default())); }); };
      wait_for_game(screen);
      composited_at_first = composited();
      if (build_overlay(a, slot)) {
        // Shown while the compositor runs; what that looks like is not judged, as nothing here
        // blends it.
        auto said = std::make_shared<std::atomic<bool>>(false);
        on_main([&] { return show_overlay(a, *slot, OverlayCorner::top_right, [said] { *said = true; }).has_value(); });
        wait_until([&] { return said->load(); });
        std::this_thread::sleep_for(300ms);
        compositor.stop();
        wait_until([&] { return !composited(); });
        composited_after = composited();
        // Within a second the game shows around the card again, with no call of the page's.
        wait_until([&] {
          last = look(screen.area(), red);
          return last.card_shown && last.outside_not_game == 0;
        }, 1s);
        hide_and_draw_next(a, *slot, screen);
        seen.push_back(watch(a, slot, screen, "the next notice", blue));
        take_down(a, *slot);
      }
      a.exit(0);
    });
    return true;
  });
  if (judge.joinable()) judge.join();
  ASSERT_EQ(status, 0);
  ASSERT_TRUE(composited_at_first) << "GDK did not take the claimed screen for composited";
  ASSERT_FALSE(composited_after) << "GDK did not see the compositor stop";
  EXPECT_TRUE(last.card_shown) << "the card's place showed " << text(last.card_sample);
  EXPECT_EQ(last.outside_not_game, 0) << "pixels outside the card hid the game, e.g. " << text(last.outside_sample);
  ASSERT_EQ(seen.size(), 1u) << "the overlay was not built";
  EXPECT_TRUE(seen[0].card_shown);
  for (std::size_t i = 0; i < seen[0].faults.size() && i < 5; ++i) ADD_FAILURE() << seen[0].faults[i];
}

// The first notice over the application's own window (an opaque one of a dark page, over the
// overlay's corner as a main window that fills the screen is): the window under it goes on showing
// its page's colour, never the theme's light one for the frames its page takes to draw what the
// overlay's showing uncovered.
TEST(X11Overlay, TheFirstNoticeOverTheApplicationsWindowLeavesItsPageColour) {
  testing::TempDir data;
  Screen screen;
  ASSERT_TRUE(screen.open());

  App app(AppOptions{"org.halvane.Test.X11OverlayOverMain", "halvane-ui", "halvane-ui://localhost", "", data.path().string(), false},
          AccessAuthority::builtin());
  app.on_scheme([](std::string_view uri) {
    if (uri.find("main.html") != std::string_view::npos)
      return SchemeResponse{200, {{"Content-Type", "text/html"}}, "<html><body style=\"margin:0;background:#08090a\"></body></html>"};
    return card_page();
  });

  int light = 0, samples = 0;
  bool card_shown = false;
  std::thread judge;
  const int status = app.run([&](App& a) {
    GdkRectangle whole{};
    gdk_monitor_get_geometry(gdk_display_get_monitor(gdk_display_get_default(), 0), &whole);
    framework::WindowSpec main;
    main.label = "main";
    main.page = "main.html";
    main.width = whole.width;
    main.height = whole.height;
    main.decorated = false;
    main.visible = true;
    main.background = {8, 9, 10, 255};
    if (auto w = a.build_window(std::move(main))) (*w)->move(0, 0);

    judge = std::thread([&] {
      std::optional<Desktop> slot;
      const auto dark = [](const Rgb& c) { return c.r < 40 && c.g < 40 && c.b < 40; };
      // The page has drawn the whole corner.
      wait_until([&] {
        const auto area = screen.area();
        return !area.empty() && dark(area.front()) && dark(area.back()) &&
               on_main([&] { return !webkit_web_view_is_loading(a.window("main")->view()); });
      });
      std::this_thread::sleep_for(500ms);
      if (build_overlay(a, slot)) {
        on_main([&] { return show_overlay(a, *slot, OverlayCorner::top_right).has_value(); });
        const auto until = std::chrono::steady_clock::now() + 1500ms;
        while (std::chrono::steady_clock::now() < until) {
          const auto area = screen.area();
          ++samples;
          for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 384; ++x) {
              const Rgb& c = area[static_cast<std::size_t>(y * 384 + x)];
              if (!in_card(x, y) && c.r > 200 && c.g > 200 && c.b > 200) ++light;
            }
          if (look(area, red).card_shown) card_shown = true;
        }
        take_down(a, *slot);
      }
      a.exit(0);
    });
    return true;
  });
  if (judge.joinable()) judge.join();
  ASSERT_EQ(status, 0);
  ASSERT_GT(samples, 10);
  EXPECT_TRUE(card_shown);
  EXPECT_EQ(light, 0) << "light pixels outside the card, over " << samples << " looks";
}

}  // namespace
}  // namespace ovist_desktop::overlay
