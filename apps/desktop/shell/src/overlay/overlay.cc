// Building and placing the overlay; the foreground window from _NET_ACTIVE_WINDOW of the X
// display the overlay lives on.
#include "overlay/overlay.h"

#include "windows/painted_shape.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>
#include <gtk-layer-shell/gtk-layer-shell.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>
#include <vector>

namespace ovist_desktop::overlay {

using windows::needs_painted_shape;
using windows::PaintedShape;

namespace {

constexpr const char* kNoSurface = "no X display (Xwayland) opens beside the Wayland one, and the compositor offers no layer shell";

Desktop decide(const std::optional<std::string>& x_display_name) {
  Desktop d;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) {
    d.surface = std::unexpected(std::string("there is no display"));
    return d;
  }
  if (GDK_IS_X11_DISPLAY(display)) {
    d.surface = Surface::x11_window;
    return d;
  }
  const char* name = x_display_name ? x_display_name->c_str() : g_getenv("DISPLAY");
  if (GDK_IS_WAYLAND_DISPLAY(display) && name && *name) {
    // A plain Xlib connection, never a GdkDisplay: nothing of it reaches GDK's event handling.
    if (Display* x = XOpenDisplay(name)) {
      XCloseDisplay(x);
      d.surface = Surface::xwayland_popup;
      d.x_display_name = name;
      return d;
    }
  }
  if (GDK_IS_WAYLAND_DISPLAY(display) && gtk_layer_is_supported()) {
    d.surface = Surface::layer_shell;
    return d;
  }
  d.surface = std::unexpected(std::string(kNoSurface));
  return d;
}

void log_choice(const Desktop& d) {
  if (!d.surface) {
    std::fprintf(stderr, "the overlay is unavailable on this desktop: %s\n", d.surface.error().c_str());
    return;
  }
  switch (*d.surface) {
    case Surface::x11_window: break;  // the X11 desktop's own way, nothing to tell
    case Surface::xwayland_popup:
      std::fprintf(stderr, "the overlay: an override-redirect X11 window on Xwayland (%s), on a Wayland desktop\n",
                   d.x_display_name.c_str());
      break;
    case Surface::layer_shell:
      std::fprintf(stderr, "the overlay: a surface on the compositor's overlay layer (wlr-layer-shell), on a Wayland desktop\n");
      break;
  }
}

std::uint32_t extent(double logical, double scale, std::uint32_t limit) {
  const double v = std::round(logical * scale);
  const std::uint32_t e = (!std::isfinite(v) || v <= 0) ? 0 : v >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(v);
  return std::min(e, limit);
}

std::int32_t sat(std::int64_t v) {
  return static_cast<std::int32_t>(std::min<std::int64_t>(v, std::numeric_limits<std::int32_t>::max()));
}

// The centre of the foreground window, from the window manager's hints on an X display.
std::optional<std::pair<std::int32_t, std::int32_t>> foreground_centre(GdkDisplay* display) {
  if (!display || !GDK_IS_X11_DISPLAY(display)) return std::nullopt;
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  const Atom active = XInternAtom(x, "_NET_ACTIVE_WINDOW", True);
  if (active == None) return std::nullopt;
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(x, DefaultRootWindow(x), active, 0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data) != Success)
    return std::nullopt;
  ::Window w = (data && count == 1 && format == 32) ? *reinterpret_cast<::Window*>(data) : 0;
  if (data) XFree(data);
  if (w == 0) return std::nullopt;
  gdk_x11_display_error_trap_push(display);
  XWindowAttributes attrs{};
  ::Window child;
  int rx = 0, ry = 0;
  const bool ok = XGetWindowAttributes(x, w, &attrs) && XTranslateCoordinates(x, w, DefaultRootWindow(x), 0, 0, &rx, &ry, &child);
  if (gdk_x11_display_error_trap_pop(display) != 0 || !ok) return std::nullopt;
  return std::pair{static_cast<std::int32_t>(rx + attrs.width / 2), static_cast<std::int32_t>(ry + attrs.height / 2)};
}

// A layer surface is anchored to its output's edges rather than moved: the corner's two edges,
// flush, on the primary output (no foreground window is known to a Wayland client).
void anchor(GtkWindow* w, OverlayCorner corner) {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (monitor) gtk_layer_set_monitor(w, monitor);
  const bool right = corner == OverlayCorner::top_right || corner == OverlayCorner::bottom_right;
  const bool bottom = corner == OverlayCorner::bottom_left || corner == OverlayCorner::bottom_right;
  gtk_layer_set_anchor(w, GTK_LAYER_SHELL_EDGE_LEFT, !right);
  gtk_layer_set_anchor(w, GTK_LAYER_SHELL_EDGE_RIGHT, right);
  gtk_layer_set_anchor(w, GTK_LAYER_SHELL_EDGE_TOP, !bottom);
  gtk_layer_set_anchor(w, GTK_LAYER_SHELL_EDGE_BOTTOM, bottom);
}

// Drops, for Xwayland's display only, the XInput 2 property events GDK 3 resolves against the
// default display (gdk_x11_get_xatom_by_name): on a Wayland default display that is a crash.
// The overlay takes no input, so nothing it needs is lost.
GdkFilterReturn drop_device_property_events(GdkXEvent* native, GdkEvent*, gpointer data) {
  auto* xevent = static_cast<XEvent*>(native);
  auto* x = static_cast<GdkDisplay*>(data);
  if (xevent->type != GenericEvent || xevent->xany.display != GDK_DISPLAY_XDISPLAY(x)) return GDK_FILTER_CONTINUE;
  int opcode = 0, event = 0, error = 0;
  if (!XQueryExtension(xevent->xany.display, "XInputExtension", &opcode, &event, &error)) return GDK_FILTER_CONTINUE;
  if (xevent->xcookie.extension == opcode && xevent->xcookie.evtype == XI_PropertyEvent) return GDK_FILTER_REMOVE;
  return GDK_FILTER_CONTINUE;
}

std::expected<GdkDisplay*, std::string> open_x_display(const std::string& name) {
  // Opened through GDK's backends in their order: the Wayland one can't open an X name.
  GdkDisplay* x = gdk_display_open(name.c_str());
  if (!x || !GDK_IS_X11_DISPLAY(x)) {
    if (x) gdk_display_close(x);
    return std::unexpected("couldn't open Xwayland's display " + name);
  }
  gdk_window_add_filter(nullptr, drop_device_property_events, x);
  return x;
}

void close_x_display(Desktop& d) {
  if (!d.x_display) return;
  gdk_window_remove_filter(nullptr, drop_device_property_events, d.x_display);
  gdk_display_close(d.x_display);
  d.x_display = nullptr;
}

}  // namespace

// The wait for a window's first picture on its surface: the page's second animation frame since
// the window mapped (the first frame has then been rendered and handed to the window), then two
// frames of the window's own clock, drawn with whatever the web view holds by then.
struct FirstPaint {
  GtkWidget* window = nullptr;
  GdkFrameClock* clock = nullptr;
  GCancellable* cancellable = g_cancellable_new();
  gulong after_paint = 0;
  guint deadline = 0;
  int frames_left = 2;
  bool done = false;
  std::vector<std::function<void()>> shown;

  ~FirstPaint() {
    if (clock) g_object_unref(clock);
    if (window) g_object_unref(window);
    g_object_unref(cancellable);
  }
};

namespace {

constexpr const char* kPaintedKey = "halvane-overlay-painted";
constexpr guint kFirstPaintLimitMs = 500;

// Marks the GDK window, which a move to another display replaces with one never painted.
bool painted(GtkWidget* window) {
  GdkWindow* gdk = gtk_widget_get_window(window);
  return gdk && g_object_get_data(G_OBJECT(gdk), kPaintedKey);
}

void finish(Desktop& desktop, bool drawn) {
  auto wait = std::move(desktop.first_paint);
  if (!wait || wait->done) return;
  wait->done = true;
  g_cancellable_cancel(wait->cancellable);
  if (wait->deadline) g_source_remove(wait->deadline);
  wait->deadline = 0;
  if (wait->after_paint) g_signal_handler_disconnect(wait->clock, wait->after_paint);
  wait->after_paint = 0;
  if (drawn) {
    if (GdkWindow* gdk = gtk_widget_get_window(wait->window)) g_object_set_data(G_OBJECT(gdk), kPaintedKey, GINT_TO_POINTER(1));
  }
  for (auto& f : wait->shown) f();
}

// What a callback of a wait holds. A wait not yet done is its desktop's (only `finish` ends one,
// and `release` finishes it before the desktop goes), so the desktop is looked at only then.
struct WaitRef {
  Desktop* desktop;
  std::shared_ptr<FirstPaint> wait;
  bool current() const { return !wait->done; }
};

void after_paint(GdkFrameClock*, gpointer data) {
  auto* ref = static_cast<WaitRef*>(data);
  if (!ref->current()) return;
  if (--ref->wait->frames_left > 0) {
    gtk_widget_queue_draw(ref->wait->window);
    return;
  }
  finish(*ref->desktop, true);
}

void page_painted(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<WaitRef> ref(static_cast<WaitRef*>(data));
  GError* error = nullptr;
  if (JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error)) g_object_unref(v);
  if (error) g_error_free(error);
  // A page that couldn't answer still had its chance to paint: the window's frames decide.
  if (!ref->current()) return;
  auto& wait = *ref->wait;
  wait.clock = gtk_widget_get_frame_clock(wait.window);
  if (!wait.clock) return finish(*ref->desktop, false);
  g_object_ref(wait.clock);
  wait.after_paint = g_signal_connect_data(wait.clock, "after-paint", G_CALLBACK(after_paint), ref.release(),
                                           +[](gpointer d, GClosure*) { delete static_cast<WaitRef*>(d); }, GConnectFlags(0));
  gtk_widget_queue_draw(wait.window);
}

constexpr const char* kPaintedTwice = "return new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r(true))));";
constexpr const char* kDrawnAgainWhole =
    "const s = document.documentElement.style, v = s.visibility; s.visibility = 'hidden';"
    "return new Promise(r => requestAnimationFrame(() => { s.visibility = v; requestAnimationFrame(() => requestAnimationFrame(() => r(true))); }));";

void wait_for_first_paint(Desktop& desktop, GtkWidget* window, WebKitWebView* view, std::function<void()> shown,
                          const char* script = kPaintedTwice) {
  if (desktop.first_paint) {
    if (shown) desktop.first_paint->shown.push_back(std::move(shown));
    return;
  }
  auto wait = std::make_shared<FirstPaint>();
  wait->window = GTK_WIDGET(g_object_ref(window));
  if (shown) wait->shown.push_back(std::move(shown));
  desktop.first_paint = wait;
  wait->deadline = g_timeout_add_full(G_PRIORITY_DEFAULT, kFirstPaintLimitMs, +[](gpointer data) {
    auto* ref = static_cast<WaitRef*>(data);
    if (ref->current()) {
      ref->wait->deadline = 0;
      finish(*ref->desktop, false);
    }
    return G_SOURCE_REMOVE;
  }, new WaitRef{&desktop, wait}, +[](gpointer d) { delete static_cast<WaitRef*>(d); });
  webkit_web_view_call_async_javascript_function(
      view, script, -1, nullptr,
      nullptr, nullptr, wait->cancellable, page_painted, new WaitRef{&desktop, wait});
}

}  // namespace

// A compositing manager that starts or stops while the overlay shows: the window takes the shape
// its screen now needs at once, rather than at its next showing. Stopped, the page draws in
// software from then on and the window shows nothing until it has (a window drawn on the GPU
// shows black on such a screen, and its clear pixels too); started, the whole window shows. The
// handler goes with the window or with its desktop, whichever goes first; the desktop stays in its
// slot meanwhile.
struct CompositingWatch {
  Desktop* desktop = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  GdkScreen* screen = nullptr;
  gulong changed = 0, destroyed = 0;

  void stop() {
    if (changed) g_signal_handler_disconnect(screen, changed);
    if (destroyed) g_signal_handler_disconnect(window, destroyed);
    changed = destroyed = 0;
    window = nullptr;
  }
  ~CompositingWatch() {
    stop();
    if (screen) g_object_unref(screen);
  }
};

namespace {

void compositing_changed(GdkScreen*, gpointer data) {
  auto& watch = *static_cast<CompositingWatch*>(data);
  auto& desktop = *watch.desktop;
  if (!watch.window || !gtk_widget_get_visible(watch.window)) return;  // each showing looks at the screen itself
  if (!needs_painted_shape(watch.window)) {
    if (desktop.shape) desktop.shape->clear();
    return;
  }
  if (!desktop.shape) desktop.shape = std::make_shared<PaintedShape>(watch.window, watch.view);
  auto shape = desktop.shape;
  shape->veil();
  // The window still holds the page's last picture from the GPU, and the page draws again only
  // what changes: drawn again whole, in software (hidden for one frame, under the empty shape,
  // which shows nothing either way), and that picture waited for as a first one is.
  finish(desktop, false);
  wait_for_first_paint(desktop, watch.window, watch.view, [shape] { shape->follow(); }, kDrawnAgainWhole);
}

void watch_compositing(Desktop& desktop, framework::Window& w) {
  GtkWidget* window = GTK_WIDGET(w.gtk());
  GdkScreen* screen = gtk_widget_get_screen(window);
  if (!screen) return;
  auto watch = std::make_shared<CompositingWatch>();
  watch->desktop = &desktop;
  watch->window = window;
  watch->view = w.view();
  watch->screen = GDK_SCREEN(g_object_ref(screen));
  watch->changed = g_signal_connect(screen, "composited-changed", G_CALLBACK(compositing_changed), watch.get());
  watch->destroyed = g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer d) { static_cast<CompositingWatch*>(d)->stop(); }),
                                      watch.get());
  desktop.compositing = std::move(watch);
}

}  // namespace

Desktop& desktop(std::optional<Desktop>& slot, std::optional<std::string> x_display_name) {
  if (!slot) {
    slot = decide(x_display_name);
    log_choice(*slot);
  }
  return *slot;
}

OverlayState state(const Desktop& desktop) {
  if (desktop.surface) return OverlayState{OverlayState::Available{}};
  return OverlayState{OverlayState::Unavailable{desktop.surface.error()}};
}

framework::WindowSpec window_spec() {
  framework::WindowSpec w;
  w.label = kLabel;
  w.title = "Halvane overlay";
  w.page = "index.html#/overlay";
  w.width = 384;
  w.height = 200;
  w.resizable = false;
  w.decorated = false;
  w.transparent = true;
  w.always_on_top = true;
  w.skip_taskbar = true;
  w.focus_on_map = false;
  w.accept_focus = false;
  w.click_through = true;
  w.background = {0, 0, 0, 0};
  return w;
}

std::expected<void, std::string> build(framework::App& app, Desktop& desktop) {
  if (!desktop.surface) return std::unexpected(desktop.surface.error());
  auto spec = window_spec();
  switch (*desktop.surface) {
    case Surface::x11_window: break;
    case Surface::xwayland_popup:
      // Built on the default display: it moves to Xwayland when it shows.
      spec.popup = true;
      break;
    case Surface::layer_shell:
      spec.prepare = [](GtkWindow* w) {
        gtk_layer_init_for_window(w);
        gtk_layer_set_namespace(w, "halvane-overlay");
        gtk_layer_set_layer(w, GTK_LAYER_SHELL_LAYER_OVERLAY);
        gtk_layer_set_keyboard_interactivity(w, FALSE);
        gtk_layer_set_exclusive_zone(w, -1);  // over panels too, never pushing them
        anchor(w, OverlayCorner::bottom_right);
      };
      break;
  }
  auto w = app.build_window(std::move(spec));
  if (!w) return std::unexpected(w.error());
  // Shaped from the start where nothing composites, so that its page never draws on the GPU there.
  if (*desktop.surface == Surface::x11_window && needs_painted_shape(GTK_WIDGET((*w)->gtk()))) {
    desktop.shape = std::make_shared<PaintedShape>(GTK_WIDGET((*w)->gtk()), (*w)->view());
    desktop.shape->veil();
  }
  if (*desktop.surface == Surface::x11_window) watch_compositing(desktop, **w);
  return {};
}

Position corner_position(const framework::Monitor& display, OverlayCorner corner) {
  const auto& g = display.geometry;
  const std::uint32_t w = extent(384, display.scale, g.width), h = extent(200, display.scale, g.height);
  const bool right = corner == OverlayCorner::top_right || corner == OverlayCorner::bottom_right;
  const bool bottom = corner == OverlayCorner::bottom_left || corner == OverlayCorner::bottom_right;
  const std::int32_t x = right ? sat(static_cast<std::int64_t>(g.x) + (g.width - w)) : g.x;
  const std::int32_t y = bottom ? sat(static_cast<std::int64_t>(g.y) + (g.height - h)) : g.y;
  return Position{x, y, w, h};
}

// The window's shape where its screen needs one (else none, and a shape left from a time nothing
// composited is taken off), veiled: nothing shows until it follows the page.
std::shared_ptr<PaintedShape> veiled_shape(Desktop& desktop, framework::Window& w) {
  GtkWidget* window = GTK_WIDGET(w.gtk());
  if (!desktop.surface || *desktop.surface != Surface::x11_window || !needs_painted_shape(window)) {
    if (desktop.shape) desktop.shape->clear();
    return nullptr;
  }
  if (!desktop.shape) desktop.shape = std::make_shared<PaintedShape>(window, w.view());
  desktop.shape->veil();
  return desktop.shape;
}

void release(framework::App& app, Desktop& desktop) {
  desktop.compositing.reset();
  finish(desktop, false);
  if (desktop.shape) desktop.shape->veil();
  desktop.shape.reset();
  if (auto* w = app.window(kLabel)) {
    w->hide();
    if (desktop.x_display) w->move_to_screen(gdk_display_get_default_screen(gdk_display_get_default()));
  }
  close_x_display(desktop);
}

std::expected<void, std::string> show_overlay(framework::App& app, Desktop& desktop, std::optional<OverlayCorner> corner,
                                              std::function<void()> shown) {
  auto* w = app.window(kLabel);
  const auto show = [&] {
    auto shape = veiled_shape(desktop, *w);
    w->show_without_focus();
    auto on_screen = [shape, shown = std::move(shown)] {
      if (shape) shape->follow();
      if (shown) shown();
    };
    if (painted(GTK_WIDGET(w->gtk()))) {
      on_screen();
    } else {
      wait_for_first_paint(desktop, GTK_WIDGET(w->gtk()), w->view(), std::move(on_screen));
    }
  };
  if (!w) {
    if (shown) shown();
    return {};
  }
  if (!corner) {
    finish(desktop, false);
    w->hide();
    if (desktop.shape) desktop.shape->veil();
    if (shown) shown();
    return {};
  }
  if (desktop.surface && *desktop.surface == Surface::layer_shell) {
    anchor(w->gtk(), *corner);
    show();
    return {};
  }
  if (desktop.surface && *desktop.surface == Surface::xwayland_popup && !desktop.x_display) {
    auto x = open_x_display(desktop.x_display_name);
    if (!x) return std::unexpected(x.error());
    desktop.x_display = *x;
    w->move_to_screen(gdk_display_get_default_screen(desktop.x_display));
  }
  // The window's own display: Xwayland's coordinates are its monitors', not the compositor's.
  GdkDisplay* display = desktop.x_display ? desktop.x_display : gdk_display_get_default();
  std::optional<framework::Monitor> monitor;
  if (auto centre = foreground_centre(display)) monitor = framework::monitor_at(centre->first, centre->second, display);
  if (!monitor) monitor = framework::primary_monitor(display);
  if (monitor) {
    const auto p = corner_position(*monitor, *corner);
    w->move(p.x, p.y);
    w->resize(p.width, p.height);
    w->move(p.x, p.y);
  }
  show();
  return {};
}

}  // namespace ovist_desktop::overlay
