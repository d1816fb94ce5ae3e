#include "windows/painted_shape.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>

namespace ovist_desktop::windows {

bool needs_painted_shape(GtkWidget* window) {
  GdkScreen* screen = gtk_widget_get_screen(window);
  return screen && GDK_IS_X11_SCREEN(screen) && !gdk_screen_is_composited(screen);
}

struct PaintedShape::State {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  GdkFrameClock* clock = nullptr;
  gulong after_paint = 0;
  // The snapshot under way, if any: a picture drawn meanwhile asks for another once it is back.
  GCancellable* taking = nullptr;
  bool again = false;
  bool following = false;
  cairo_region_t* shape = nullptr;  // what was set last; null for none
  std::optional<WebKitHardwareAccelerationPolicy> policy;  // the view's own, while it is set aside

  ~State() {
    unfollow();
    if (shape) cairo_region_destroy(shape);
    g_object_unref(view);
    g_object_unref(window);
  }

  void set(cairo_region_t* region) {
    if (shape && region && cairo_region_equal(shape, region)) return cairo_region_destroy(region);
    if (shape) cairo_region_destroy(shape);
    shape = region;
    gtk_widget_shape_combine_region(window, shape);
    // What the shape uncovers was clipped away while it was shaped out: drawn again whole.
    gtk_widget_queue_draw(window);
  }

  void unfollow() {
    following = false;
    again = false;
    if (taking) {
      g_cancellable_cancel(taking);
      g_object_unref(taking);
      taking = nullptr;
    }
    if (clock) {
      if (after_paint) g_signal_handler_disconnect(clock, after_paint);
      g_object_unref(clock);
    }
    clock = nullptr;
    after_paint = 0;
  }
};

namespace {

using ShapeRef = std::shared_ptr<PaintedShape::State>;

void take_picture(const ShapeRef& s);

void on_picture(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ShapeRef> ref(static_cast<ShapeRef*>(data));
  GError* error = nullptr;
  cairo_surface_t* picture = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error);
  const bool cancelled = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  if (error) g_error_free(error);
  if (cancelled) {
    if (picture) cairo_surface_destroy(picture);
    return;  // veiled, cleared or gone meanwhile; a later snapshot may already be under way
  }
  auto& s = **ref;
  if (s.taking) g_object_unref(s.taking);
  s.taking = nullptr;
  // A picture that couldn't be taken leaves the shape as it was: the next frame tries again.
  if (picture) {
    if (s.following) s.set(gdk_cairo_region_create_from_surface(picture));
    cairo_surface_destroy(picture);
  }
  if (s.following && s.again) take_picture(*ref);
}

void take_picture(const ShapeRef& s) {
  s->again = false;
  s->taking = g_cancellable_new();
  webkit_web_view_get_snapshot(s->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND, s->taking,
                               on_picture, new ShapeRef(s));
}

void picture_drawn(GdkFrameClock*, gpointer data) {
  auto& s = *static_cast<ShapeRef*>(data);
  if (!s->following) return;
  if (s->taking) {
    s->again = true;
    return;
  }
  take_picture(s);
}

}  // namespace

PaintedShape::PaintedShape(GtkWidget* window, WebKitWebView* view) : state_(std::make_shared<State>()) {
  state_->window = GTK_WIDGET(g_object_ref(window));
  state_->view = WEBKIT_WEB_VIEW(g_object_ref(view));
}

PaintedShape::~PaintedShape() { state_->unfollow(); }

void PaintedShape::veil() {
  state_->unfollow();
  // Pictures composited on the GPU reach a window of an X screen that nothing composites as black:
  // the page is drawn in software while the window is shaped. Set before the page first draws
  // (the shape is made with the window); a page already composited on the GPU leaves that only
  // once it has been hidden.
  WebKitSettings* settings = webkit_web_view_get_settings(state_->view);
  if (!state_->policy) {
    state_->policy = webkit_settings_get_hardware_acceleration_policy(settings);
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  state_->set(cairo_region_create());
}

void PaintedShape::follow() {
  auto& s = *state_;
  if (s.following || !gtk_widget_get_visible(s.window)) return;
  s.following = true;
  s.clock = gtk_widget_get_frame_clock(s.window);
  if (s.clock) {
    g_object_ref(s.clock);
    s.after_paint = g_signal_connect_data(s.clock, "after-paint", G_CALLBACK(picture_drawn), new ShapeRef(state_),
                                          +[](gpointer d, GClosure*) { delete static_cast<ShapeRef*>(d); }, GConnectFlags(0));
  }
  take_picture(state_);
}

void PaintedShape::clear() {
  state_->unfollow();
  if (state_->policy) {
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(state_->view), *state_->policy);
    state_->policy.reset();
  }
  if (state_->shape) {
    cairo_region_destroy(state_->shape);
    state_->shape = nullptr;
    gtk_widget_shape_combine_region(state_->window, nullptr);
  }
}

}  // namespace ovist_desktop::windows
