/*
 * Lets a test thread drive the GTK application that runs in the same process. Functions that touch
 * widgets or the web view post their work through `on_loop` and wait for a promise, because GTK
 * and WebKit may only be used on the thread that runs the loop; a wait that times out becomes an
 * ordinary fallback value. `run_halvane_until_done` gives its own thread to the application while
 * the driver thread makes the other calls, and the `ended` flag it sets is what `quit_from_tray`
 * watches.
 */
#include "page.h"

#include "session.h"
#include "shell/run.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>

namespace ovist_desktop::testing {

namespace {

// Searches depth first and returns the first web view met, or null. The result is borrowed from
// the widget tree: the caller gets no reference to release.
GtkWidget* web_view_in(GtkWidget* widget) {
  if (WEBKIT_IS_WEB_VIEW(widget)) return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  GtkWidget* found = nullptr;
  for (GList* c = children; c && !found; c = c->next) found = web_view_in(GTK_WIDGET(c->data));
  // Only the list is the caller's to free; the widgets in it still belong to the container.
  g_list_free(children);
  return found;
}

// The main window's web view; on the loop only.
WebKitWebView* main_view() {
  GList* windows = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* w = windows; w && !found; w = w->next) {
    const char* role = gtk_window_get_role(GTK_WINDOW(w->data));
    // The role is null for a window that was given none, so it is checked before a string_view is
    // built from it. A "main" window without a web view doesn't end the search.
    if (role && std::string_view(role) == "main") found = web_view_in(GTK_WIDGET(w->data));
  }
  g_list_free(windows);
  return found ? WEBKIT_WEB_VIEW(found) : nullptr;
}

}  // namespace

std::string trimmed_output_of(const std::string& command) {
  std::string out;
  // A command that can't be started gives "", the same as one that prints nothing, since the exit
  // status is dropped.
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// A word for the shell: the text in single quotes.
std::string shell_word(std::string_view text) {
  std::string out = "'";
  // A quote can't be escaped inside single quotes, so each one closes the word, adds an escaped
  // quote and opens it again: it's becomes 'it'\''s'.
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The address of the main window's page after its "#", or "" without a page.
std::string page_fragment() {
  const auto uri = on_loop<std::string>([](auto done) {
    WebKitWebView* view = main_view();
    const char* address = view ? webkit_web_view_get_uri(view) : nullptr;
    done->set_value(address ? address : "");
  });
  if (!uri) return "";
  const auto hash = uri->find('#');
  // The result keeps the "#": an address ending in "/index.html#/clips" gives "#/clips".
  return hash == std::string::npos ? "" : uri->substr(hash);
}

// A script's value in the main window's page, as text; "no page" or "error: …" otherwise.
std::string in_page(const std::string& script) {
  return on_loop<std::string>(
             [script](auto done) {
               WebKitWebView* view = main_view();
               if (!view) return done->set_value("no page");
               // The evaluation finishes after this function has returned, so a heap-held share of
               // the promise travels through the C callback's pointer. The callback takes it back
               // into a unique_ptr, which frees it on both paths. If the caller has stopped
               // waiting by then, the share still makes setting the value valid.
               auto* keep = new std::shared_ptr<std::promise<std::string>>(std::move(done));
               webkit_web_view_evaluate_javascript(
                   view, script.c_str(), -1, nullptr, nullptr, nullptr,
                   +[](GObject* source, GAsyncResult* result, gpointer p) {
                     std::unique_ptr<std::shared_ptr<std::promise<std::string>>> promise(static_cast<std::shared_ptr<std::promise<std::string>>*>(p));
                     GError* error = nullptr;
                     JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
                     // No value means the evaluation failed, for instance because the script
                     // threw.
                     if (!value) {
                       (*promise)->set_value(std::string("error: ") + (error ? error->message : "?"));
                       if (error) g_error_free(error);
                       return;
                     }
                     char* text = jsc_value_to_string(value);
                     (*promise)->set_value(text ? text : "");
                     g_free(text);
                     g_object_unref(value);
                   },
                   keep);
             })
      .value_or("no answer");
}

std::optional<std::pair<int, int>> page_origin() {
  // The inner optional is empty when there is no shown page, the outer one when the loop didn't
  // answer in time; the final value_or folds both into none.
  return on_loop<std::optional<std::pair<int, int>>>([](auto done) {
           WebKitWebView* view = main_view();
           GtkWidget* top = view ? gtk_widget_get_toplevel(GTK_WIDGET(view)) : nullptr;
           GdkWindow* window = top ? gtk_widget_get_window(top) : nullptr;
           int x = 0, y = 0, left = 0, top_y = 0;
           if (!window || !gtk_widget_get_mapped(GTK_WIDGET(view)) || !gtk_widget_translate_coordinates(GTK_WIDGET(view), top, 0, 0, &x, &y))
             return done->set_value(std::nullopt);
           gdk_window_get_origin(window, &left, &top_y);
           // The view's offset inside its toplevel plus that window's place on the screen: (10,
           // 20) in a window at (100, 50) gives (110, 70).
           done->set_value(std::pair{left + x, top_y + y});
         })
      .value_or(std::nullopt);
}

// A key pressed on the X server, as the keyboard sends it, into the window that has the focus.
bool press(const std::string& key) { return std::system(("timeout 10 xdotool key " + key).c_str()) == 0; }


namespace {

// Quits the running application, once, from its main loop.
gboolean quit_default(gpointer) {
  if (GApplication* app = g_application_get_default()) g_application_quit(app);
  return G_SOURCE_REMOVE;
}

}  // namespace

void quit_application() { g_main_context_invoke(nullptr, quit_default, nullptr); }

void quit_from_tray(Watcher& watcher, const std::atomic<bool>& ended) {
  // Without a tray item or a menu no click is sent, and the wait below runs its full course before
  // the application is asked directly.
  const auto items = watcher.items();
  const auto menu = items.empty() ? std::vector<MenuItem>{} : menu_items(items.front(), "/MenuBar");
  GVariant* r = menu.empty() ? nullptr
                             : call(items.front(), "/MenuBar", "com.canonical.dbusmenu", "Event",
                                    g_variant_new("(isvu)", menu.back().id, "clicked", g_variant_new_int32(0), 0u));
  if (r) g_variant_unref(r);
  if (!wait_until([&] { return ended.load(); }, std::chrono::seconds(30))) quit_application();
}

int run_halvane_until_done(std::atomic<bool>& ended, std::thread& driver, std::chrono::seconds limit) {
  g_timeout_add_seconds(static_cast<guint>(limit.count()), quit_default, nullptr);
  const int status = run({"halvane"});
  // Set before the join, because a driver inside `quit_from_tray` is waiting for this flag and
  // would otherwise sit out its 30 s.
  ended = true;
  driver.join();
  // Changed only after the join, when the driver can no longer be reading the environment.
  unsetenv("OVIST_DATA_DIR");
  return status;
}

}  // namespace ovist_desktop::testing
