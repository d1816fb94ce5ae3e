// The GTK window and its web view: built hidden and realized, so a hidden window exists and its
// page loads; the X11 role of each window is its label.
#include "framework/window.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "framework/app.h"
#include "framework/bridge_script.h"
#include "framework/reply.h"

namespace ovist_desktop::framework {

namespace {

// Carries a reply back to the page's promise; keeps the WebKit reply object, and the script
// context the message came in, alive until then. Made, answered and released on the main thread.
class ScriptReply final : public Reply::Sink {
 public:
  ScriptReply(WebKitScriptMessageReply* r, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(r)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~ScriptReply() override {
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }
  void deliver(std::string text) override {
    JSCValue* v = jsc_value_new_string(context_, text.c_str());
    webkit_script_message_reply_return_value(reply_, v);
    g_object_unref(v);
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer self) {
  auto* w = static_cast<Window*>(self);
  std::string text;
  if (jsc_value_is_string(value)) {
    char* s = jsc_value_to_string(value);
    text = s;
    g_free(s);
  }
  w->app_dispatch(std::move(text), Reply(std::make_shared<ScriptReply>(reply, jsc_value_get_context(value))));
  return TRUE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<Window*>(self);
  return w->close_requested() ? TRUE : FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<Window*>(self)->focus_lost();
  return FALSE;
}

gboolean on_press(GtkWidget*, GdkEventButton* e, gpointer self) {
  static_cast<Window*>(self)->pressed(static_cast<int>(e->button), static_cast<int>(e->x_root), static_cast<int>(e->y_root), e->time);
  return FALSE;
}

gboolean on_state(GtkWidget*, GdkEventWindowState* e, gpointer self) {
  static_cast<Window*>(self)->state_changed((e->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0);
  return FALSE;
}

void on_scale(GObject*, GParamSpec*, gpointer self) { static_cast<Window*>(self)->scale_changed(); }

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<Window*>(self)->load_committed();
  static_cast<Window*>(self)->load_changed(event == WEBKIT_LOAD_STARTED, event == WEBKIT_LOAD_FINISHED);
}

void on_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
  static_cast<Window*>(self)->page_process_ended(reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API);
}

void on_resource_load(WebKitWebView*, WebKitWebResource*, WebKitURIRequest* request, gpointer self) {
  const char* uri = webkit_uri_request_get_uri(request);
  static_cast<Window*>(self)->resource_load_started(uri ? uri : "");
}

gboolean on_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer self) {
  auto* w = static_cast<Window*>(self);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri && w->navigation_allowed(uri)) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// The web view's own menu is the browser's (Back, Reload, Inspect): the application's pages show
// none, but a text field keeps its own (cut, copy, paste; WebKit puts no page navigation in it).
// Developer tools keep all of it.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult* hit, gpointer self) {
  if (static_cast<Window*>(self)->developer_tools()) return FALSE;
  return hit && webkit_hit_test_result_context_is_editable(hit) ? FALSE : TRUE;
}

}  // namespace

Window::Window(App& app, WindowSpec spec) : app_(app), spec_(std::move(spec)) {
  window_ = gtk_window_new(spec_.popup ? GTK_WINDOW_POPUP : GTK_WINDOW_TOPLEVEL);
  g_object_ref_sink(window_);
  GtkWindow* win = GTK_WINDOW(window_);
  if (spec_.prepare) spec_.prepare(win);
  gtk_window_set_title(win, spec_.title.c_str());
  gtk_window_set_role(win, spec_.label.c_str());
  gtk_window_set_default_size(win, spec_.width, spec_.height);
  gtk_window_set_resizable(win, spec_.resizable);
  if (!spec_.resizable) gtk_widget_set_size_request(window_, spec_.width, spec_.height);
  gtk_window_set_decorated(win, spec_.decorated);
  gtk_window_set_keep_above(win, spec_.always_on_top);
  gtk_window_set_skip_taskbar_hint(win, spec_.skip_taskbar);
  gtk_window_set_skip_pager_hint(win, spec_.skip_taskbar);
  gtk_window_set_focus_on_map(win, spec_.focus_on_map);
  gtk_window_set_accept_focus(win, spec_.accept_focus);
  if (spec_.centered) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  if (spec_.min_size) {
    GdkGeometry hints{};
    hints.min_width = spec_.min_size->first;
    hints.min_height = spec_.min_size->second;
    gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (!spec_.resizable || spec_.skip_taskbar) {
    gtk_window_set_type_hint(win, spec_.decorated ? GDK_WINDOW_TYPE_HINT_DIALOG : GDK_WINDOW_TYPE_HINT_UTILITY);
  }
  if (spec_.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(window_);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window_, rgba);
    gtk_widget_set_app_paintable(window_, TRUE);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string script = bridge_script(spec_.label);
  WebKitUserScript* user = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, user);
  webkit_user_script_unref(user);
  g_signal_connect(content, "script-message-with-reply-received::halvane", G_CALLBACK(on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "halvane", nullptr);

  // The windows opened beside the main one share its web process (one process, not one each);
  // each keeps its own bridge and settings.
  Window* main = spec_.label == "main" || spec_.label == "splash" ? nullptr : app_.window("main");
  if (main && main->view())
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", main->view(), "user-content-manager", content, nullptr));
  else
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app_.web_context(), "user-content-manager", content, nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, app_.options().developer_tools);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  GdkRGBA bg{spec_.background.r / 255.0, spec_.background.g / 255.0, spec_.background.b / 255.0, spec_.background.a / 255.0};
  webkit_web_view_set_background_color(view_, &bg);
  {
    // What shows of the window itself where its page has not drawn yet (a part of it uncovered
    // by another window, before the page's picture is back): the page's background, not the
    // theme's light one.
    GtkCssProvider* css = gtk_css_provider_new();
    const std::string rule = spec_.transparent ? std::string("window { background-color: transparent; }")
                                               : fmt::format("window {{ background-color: rgb({}, {}, {}); }}", int(spec_.background.r),
                                                             int(spec_.background.g), int(spec_.background.b));
    gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_state), this);
  g_signal_connect(window_, "notify::scale-factor", G_CALLBACK(on_scale), this);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(on_press), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_policy), this);
  g_signal_connect(view_, "resource-load-started", G_CALLBACK(on_resource_load), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_process_terminated), this);

  gtk_widget_show(GTK_WIDGET(view_));
  gtk_widget_realize(window_);
  pass_clicks_through();
  webkit_web_view_load_uri(view_, app_.page_uri(spec_.page).c_str());
  if (spec_.visible) show();
}

Window::~Window() {
  if (window_) {
    gtk_widget_destroy(window_);
    g_object_unref(window_);
  }
}

GtkWindow* Window::gtk() const { return GTK_WINDOW(window_); }

bool Window::visible() const { return gtk_widget_get_visible(window_); }

void Window::show() {
  gtk_widget_show(window_);
  gtk_window_present(GTK_WINDOW(window_));
}

void Window::show_without_focus() {
  const bool focus = gtk_window_get_focus_on_map(GTK_WINDOW(window_));
  gtk_window_set_focus_on_map(GTK_WINDOW(window_), FALSE);
  gtk_widget_show(window_);
  gtk_window_set_focus_on_map(GTK_WINDOW(window_), focus);
}

void Window::hide() { gtk_widget_hide(window_); }

void Window::focus() {
  GdkWindow* gdk = gtk_widget_get_window(window_);
  const guint32 now = gdk && GDK_IS_X11_WINDOW(gdk) ? gdk_x11_get_server_time(gdk) : GDK_CURRENT_TIME;
  gtk_window_present_with_time(GTK_WINDOW(window_), now);
  gtk_widget_grab_focus(GTK_WIDGET(view_));
}

void Window::minimize() { gtk_window_iconify(GTK_WINDOW(window_)); }
void Window::unminimize() { gtk_window_deiconify(GTK_WINDOW(window_)); }
bool Window::maximized() const { return gtk_window_is_maximized(GTK_WINDOW(window_)); }
void Window::toggle_maximize() {
  if (maximized()) gtk_window_unmaximize(GTK_WINDOW(window_));
  else gtk_window_maximize(GTK_WINDOW(window_));
}
void Window::set_fullscreen(bool on) {
  if (on) gtk_window_fullscreen(GTK_WINDOW(window_));
  else gtk_window_unfullscreen(GTK_WINDOW(window_));
}

void Window::move(std::int32_t x, std::int32_t y) {
  const int s = gtk_widget_get_scale_factor(window_);
  gtk_window_move(GTK_WINDOW(window_), x / s, y / s);
}

void Window::resize(std::uint32_t width, std::uint32_t height) {
  const int s = gtk_widget_get_scale_factor(window_);
  const int w = std::max(1, static_cast<int>(width) / s), h = std::max(1, static_cast<int>(height) / s);
  if (!spec_.resizable) gtk_widget_set_size_request(window_, w, h);
  // A window first shown after this takes its default size, not the one asked for here.
  gtk_window_set_default_size(GTK_WINDOW(window_), w, h);
  gtk_window_resize(GTK_WINDOW(window_), w, h);
}

void Window::pass_clicks_through() {
  if (!spec_.click_through) return;
  GdkWindow* gdk = gtk_widget_get_window(window_);
  if (!gdk) return;
  cairo_region_t* none = cairo_region_create();
  gdk_window_input_shape_combine_region(gdk, none, 0, 0);
  cairo_region_destroy(none);
}

void Window::move_to_screen(GdkScreen* screen) {
  if (!screen || gtk_widget_get_screen(window_) == screen) return;
  // GTK keeps an RGBA visual across the move only where the new screen composites; the
  // transparent window asks for the new screen's own.
  gtk_window_set_screen(GTK_WINDOW(window_), screen);
  if (spec_.transparent) {
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) {
      const bool realized = gtk_widget_get_realized(window_);
      if (realized) gtk_widget_unrealize(window_);
      gtk_widget_set_visual(window_, rgba);
    }
  }
  gtk_widget_realize(window_);
  pass_clicks_through();
}

void Window::start_dragging() {
  if (!last_press_) return;
  gtk_window_begin_move_drag(GTK_WINDOW(window_), last_press_->button, last_press_->x, last_press_->y, last_press_->time);
}

bool Window::eval(const std::string& script) {
  if (!view_) return false;
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr, nullptr, nullptr);
  return true;
}

std::uint64_t Window::listen(std::string event) {
  const auto id = next_listener_++;
  listeners_[std::move(event)].insert(id);
  return id;
}

void Window::unlisten(std::string_view event, std::uint64_t id) {
  auto it = listeners_.find(event);
  if (it == listeners_.end()) return;
  it->second.erase(id);
  if (it->second.empty()) listeners_.erase(it);
}

bool Window::listening(std::string_view event) const { return listeners_.find(event) != listeners_.end(); }

void Window::emit(std::string_view event, std::string_view payload_json) {
  if (!listening(event)) return;
  std::string script = "window.__HALVANE_DELIVER__&&window.__HALVANE_DELIVER__(";
  script += js_string(event);
  script += ',';
  script += payload_json.empty() ? std::string_view("null") : payload_json;
  script += ')';
  eval(script);
}

void Window::app_dispatch(std::string text, Reply reply) { app_.dispatch(*this, std::move(text), std::move(reply)); }
bool Window::close_requested() { return app_.window_event(*this, WindowEvent::close_requested); }
void Window::focus_lost() { app_.window_event(*this, WindowEvent::focus_lost); }
void Window::scale_changed() { app_.window_event(*this, WindowEvent::scale_changed); }
void Window::pressed(int button, int x, int y, std::uint32_t time) { last_press_ = Press{button, x, y, time}; }
void Window::state_changed(bool fullscreen) { fullscreen_ = fullscreen; }
bool Window::navigation_allowed(std::string_view uri) const { return app_.navigation_allowed(uri); }

void Window::load_committed() {
  const char* uri = webkit_web_view_get_uri(view_);
  committed_uri_ = uri ? uri : "";
  // A new page starts with the bridge, unless it is a development page whose check fails now.
  refused_ = app_.dev_load_refused(committed_uri_);
}

void Window::page_process_ended(bool asked) {
  if (asked) return;
  // Windows opened beside the main one share its process, so each of them hears of its end and
  // loads its own page again. A page whose process keeps ending is left blank after a few tries.
  constexpr std::size_t kPageRestarts = 3;
  const auto now = std::chrono::steady_clock::now();
  std::erase_if(restarts_, [&](auto at) { return now - at > std::chrono::minutes(1); });
  if (restarts_.size() >= kPageRestarts) {
    std::fprintf(stderr, "halvane: the %s window's page ended %zu times within a minute; it stays blank\n", spec_.label.c_str(), restarts_.size() + 1);
    return;
  }
  restarts_.push_back(now);
  std::fprintf(stderr, "halvane: the %s window's page ended; loading it again\n", spec_.label.c_str());
  // Reload keeps the history's current entry, so the page comes back at the route it showed.
  webkit_web_view_reload(view_);
}

void Window::resource_load_started(std::string_view uri) {
  if (refused_) return;
  // Told once the load is under way, but before any script it brings runs: from then on the page
  // gets nothing through the bridge, and the window shows the built-in copy instead.
  refused_ = app_.dev_load_refused(uri);
  if (!refused_) return;
  std::fprintf(stderr, "halvane: %s refused: %s\n", std::string(uri).c_str(), refused_->c_str());
  webkit_web_view_stop_loading(view_);
  webkit_web_view_load_uri(view_, app_.page_uri(spec_.page).c_str());
}

std::optional<std::string> Window::bridge_refused() const {
  if (refused_) return refused_;
  return app_.dev_load_refused(committed_uri_);
}
bool Window::developer_tools() const { return app_.options().developer_tools; }

void Window::load_changed(bool started, bool finished) {
  if (started) listeners_.clear();
  if (on_load && (started || finished)) on_load(finished);
}

}  // namespace ovist_desktop::framework
