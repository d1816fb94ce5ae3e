// The application object: GApplication for one copy per session, the WebKit context with the
// application scheme, the windows by label, and the check and routing of every page call.
#include "framework/app.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <string_view>
#include <unordered_set>

#include <fmt/format.h>

#include "framework/main_thread.h"
#include "framework/plugins.h"
#include "protocol/json.h"

namespace ovist_desktop::framework {

namespace json = ovist_protocol::json;

namespace {

// Runs the application around one GtkApplication: start-up builds the WebKit context, registers
// the schemes and installs the signal handlers, and the local command line then runs the setup
// hook. Page loads are answered through serve(). A page's call is parsed from JSON into a
// BridgeCall, and dispatch() passes it to a plug-in handler, the built-in plug-in commands or the
// application's command handler. Events and exit requests are posted to the main loop through
// later(), so windows_ is touched on one thread and has no lock.
struct BridgeCall {
  std::string command;
  json::Value args;
  static constexpr std::string_view kJsonName = "BridgeCall";
  static constexpr auto fields() {
    // A call may leave out "args"; dispatch() turns the null value into an empty object.
    return json::fields(json::field("command", &BridgeCall::command), json::field("args", &BridgeCall::args).defaulted());
  }
};

// Sends the response to WebKit. g_bytes_new copies the body, so `r` may go as soon as this
// returns, and the three unrefs drop this function's own references while WebKit holds what it
// still reads.
void finish(WebKitURISchemeRequest* request, const SchemeResponse& r) {
  auto* bytes = g_bytes_new(r.body.data(), r.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(r.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status), nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : r.headers) {
    // The header name is matched without regard to case, and the value is also appended to the
    // header list like the others.
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) webkit_uri_scheme_response_set_content_type(response, value.c_str());
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* app = static_cast<App*>(self);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  finish(request, app->serve(uri ? uri : ""));
}

// Answers from whatever thread the handler completes on: the completion only posts, and finish()
// runs on the main thread, where WebKit has to be called.
void on_async_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto& handler = *static_cast<App::AsyncSchemeHandler*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::string range;
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request))
    if (const char* v = soup_message_headers_get_one(h, "Range")) range = v;
  // Keeps the request alive until the posted completion has finished it. Each completion drops one
  // reference, so a second call would release one that isn't held, and a completion that never
  // comes leaves the request open.
  g_object_ref(request);
  handler(uri ? uri : "", range, [request](SchemeResponse r) {
    post([request, r = std::move(r)] {
      finish(request, r);
      g_object_unref(request);
    });
  });
}

}  // namespace

// No WebKit context exists yet; context_ stays null until the startup signal. Both signals carry a
// raw `this`, so the object must stay at its address for as long as gapp_ can emit.
App::App(AppOptions options, AccessAuthority access) : options_(std::move(options)), access_(std::move(access)) {
  gapp_ = gtk_application_new(options_.identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  g_signal_connect(gapp_, "command-line", G_CALLBACK(+[](GApplication* g, GApplicationCommandLine* c, gpointer s) {
                     return on_command_line(g, c, s);
                   }),
                   this);
  g_signal_connect(gapp_, "startup", G_CALLBACK(+[](GApplication* g, gpointer s) { on_startup(g, s); }), this);
}

App::~App() {
  for (unsigned id : signal_sources_) {
    // A signal source that has already fired removed itself, so its id is looked up first instead
    // of being removed blindly.
    if (GSource* source = g_main_context_find_source_by_id(nullptr, id)) g_source_destroy(source);
  }
  // The windows go while the web context and the application they were built on still exist.
  windows_.clear();
  if (context_) g_object_unref(context_);
  if (gapp_) g_object_unref(gapp_);
}

// In the copy that owns the name, registering also emits startup, so on_startup() runs inside this
// call. In a second copy, g_application_run sends the arguments to the first one and its result is
// kept in status_.
bool App::register_primary(const std::vector<std::string>& args) {
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(gapp_), nullptr, &error)) {
    // No session bus: this copy runs on its own.
    g_clear_error(&error);
    primary_ = true;
    return true;
  }
  primary_ = !g_application_get_is_remote(G_APPLICATION(gapp_));
  if (!primary_) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    // The array ends with a null pointer, which the count passed on the next line leaves out: two
    // arguments make three entries and a count of 2.
    argv.push_back(nullptr);
    status_ = g_application_run(G_APPLICATION(gapp_), static_cast<int>(args.size()), argv.data());
  }
  return primary_;
}

void App::on_startup(void*, void* self) {
  auto* app = static_cast<App*>(self);
  mark_main_thread();
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", app->options_.data_directory.c_str(),
                                                                   "base-cache-directory", app->options_.data_directory.c_str(), nullptr);
  app->context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_cache_model(app->context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(app->context_, app->options_.scheme.c_str(), on_scheme_request, app, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(app->context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, app->options_.scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, app->options_.scheme.c_str());
  // WebKit gets the address of the handler inside async_schemes_. Map nodes don't move, but the
  // entry must not be erased while the context lives, and a scheme added after this signal is
  // never registered.
  for (auto& [name, handler] : app->async_schemes_) {
    webkit_web_context_register_uri_scheme(app->context_, name.c_str(), on_async_scheme_request, &handler, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
  }
  // Without this hold the main loop could end once the command line is handled and nothing else
  // keeps the application in use. exit() releases it.
  g_application_hold(G_APPLICATION(app->gapp_));
  // A termination request ends the application as its own Quit does, so the recorder stops.
  for (int sig : {SIGTERM, SIGINT, SIGHUP})
    app->signal_sources_.push_back(g_unix_signal_add(sig, +[](gpointer target) {
      // GLib calls this from the main loop, not inside the signal handler, so it may allocate and
      // post work.
      static_cast<App*>(target)->exit(0);
      return G_SOURCE_REMOVE;
    }, app));
}

// Runs in the first copy for its own launch and for each later one. The local launch calls the
// setup hook; a remote one hands its arguments to the second-launch handler and returns 0, which
// becomes the other copy's status.
int App::on_command_line(void*, void* cmdline, void* self) {
  auto* app = static_cast<App*>(self);
  auto* c = static_cast<GApplicationCommandLine*>(cmdline);
  if (!g_application_command_line_get_is_remote(c)) {
    if (app->ready_ && !app->ready_(*app)) {
      // Remembered separately so that run() returns 1 whatever the loop itself reports.
      app->ready_failed_ = true;
      app->exit(1);
    }
    return 0;
  }
  int argc = 0;
  char** argv = g_application_command_line_get_arguments(c, &argc);
  std::vector<std::string> args(argv, argv + argc);
  // The argument array belongs to the caller and is freed once the strings are copied.
  g_strfreev(argv);
  if (app->second_) app->second_(*app, std::move(args));
  return 0;
}

int App::run(Ready ready) {
  ready_ = std::move(ready);
  char arg0[] = "halvane";
  char* argv[] = {arg0, nullptr};
  const int code = g_application_run(G_APPLICATION(gapp_), 1, argv);
  // A failed setup wins, then a nonzero result of the loop, then the status given to exit(). After
  // exit(3) the loop returns 0 and the result is 3.
  return ready_failed_ ? 1 : (code != 0 ? code : status_);
}

// Holds a weak pointer, so queued work doesn't extend the application's life; the lock fails once
// self_ is destroyed.
void App::later(std::function<void(App&)> fn) {
  post([self = std::weak_ptr<App*>(self_), fn = std::move(fn)] {
    if (auto app = self.lock()) fn(**app);
  });
}

// Returns at once, before the loop has ended. With several calls queued, each one that runs
// overwrites status_.
void App::exit(int status) {
  later([status](App& app) {
    app.status_ = status;
    // The start-up hold is dropped once, however often exit() is called.
    if (!app.exiting_) g_application_release(G_APPLICATION(app.gapp_));
    app.exiting_ = true;
    g_application_quit(G_APPLICATION(app.gapp_));
  });
}

Window* App::window(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

// Fails for a label in use and before startup has made the context. The returned pointer is
// borrowed: windows_ owns the window until destroy_window() or the destructor.
std::expected<Window*, std::string> App::build_window(WindowSpec spec) {
  if (windows_.contains(spec.label)) return std::unexpected("a window labelled `" + spec.label + "` already exists");
  if (!context_) return std::unexpected(std::string("the application is not running"));
  // Copied before `spec` is moved into the window, since it is the map key afterwards.
  auto label = spec.label;
  auto w = std::make_unique<Window>(*this, std::move(spec));
  auto* raw = w.get();
  windows_.emplace(std::move(label), std::move(w));
  return raw;
}

void App::destroy_window(std::string_view label) {
  auto it = windows_.find(label);
  if (it != windows_.end()) windows_.erase(it);
}

std::optional<std::string> App::dev_origin_refused() const {
  if (options_.dev_origin.empty() || !dev_origin_check_) return std::nullopt;
  return dev_origin_check_();
}

std::string App::page_uri(std::string_view page) const {
  // Splash pages come from the built-in origin even in development builds. Others use the
  // development origin while its check passes, and the check is asked anew on each call.
  const bool from_dev = !options_.dev_origin.empty() && !page.starts_with("splash") && !dev_origin_refused();
  return (from_dev ? options_.dev_origin : options_.origin) + "/" + std::string(page);
}

namespace {
bool under(std::string_view uri, const std::string& origin) {
  return !origin.empty() && uri.starts_with(origin) && (uri.size() == origin.size() || uri[origin.size()] == '/');
}
}  // namespace

bool App::navigation_allowed(std::string_view uri) const {
  // Every load of a development page is checked, reloads and the dev server's own included: a
  // page there gets the whole bridge.
  return under(uri, options_.origin) || (under(uri, options_.dev_origin) && !dev_origin_refused()) || uri == "about:blank";
}

std::optional<std::string> App::dev_load_refused(std::string_view uri) const {
  if (!under(uri, options_.dev_origin)) return std::nullopt;
  return dev_origin_refused();
}

SchemeResponse App::serve(std::string_view uri) const {
  if (scheme_) return scheme_(uri);
  return SchemeResponse{404, {{"Content-Type", "text/plain"}}, "no pages"};
}

void App::emit(std::string label, std::string event, std::string payload_json) {
  // The strings move into the closure because it runs after this call has returned. The label is
  // looked up then, so a window built in the meantime still gets the event.
  later([label = std::move(label), event = std::move(event), payload = std::move(payload_json)](App& app) {
    if (auto* w = app.window(label)) w->emit(event, payload);
  });
}

void App::emit_all(std::string event, std::string payload_json) {
  later([event = std::move(event), payload = std::move(payload_json)](App& app) {
    for (auto& [label, w] : app.windows_) w->emit(event, payload);
  });
}

// The bus connection is null when there is no session bus. Closing it is synchronous, so the name
// is given up before the caller goes on.
void App::cleanup_before_exit() {
  for (auto& [label, w] : windows_) w->hide();
  if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(gapp_))) g_dbus_connection_close_sync(bus, nullptr, nullptr);
  std::fflush(nullptr);
}

// Without an event handler every event counts as unhandled, so a close request destroys the
// window.
bool App::window_event(Window& w, WindowEvent e) {
  const bool handled = event_ ? event_(*this, w, e) : false;
  if (e == WindowEvent::close_requested && !handled) {
    // The framework closes every other window for good.
    auto label = w.label();
    // Posted, because destroying the window here would free `w` while its own event is still being
    // handled. The label is copied for the same reason, and returning true leaves the closing to
    // this posted call.
    later([label](App& app) { app.destroy_window(label); });
    return true;
  }
  return handled;
}

void App::dispatch(Window& from, std::string text, Reply reply) {
  // A page that loaded from the development origin while its check failed, or a development
  // page whose server isn't known to be this user's now, gets nothing: the bridge hands out the
  // recorder's token and the cloud session.
  if (auto refused = from.bridge_refused()) {
    reply.fail(*refused);
    return;
  }
  auto call = json::from_json<BridgeCall>(text);
  if (!call) {
    reply.fail("invalid call: " + call.error().display());
    return;
  }
  // The window label comes from the calling window, not from the message, so the access check
  // doesn't depend on what the page says about itself.
  Call c{from.label(), std::move(call->command), std::move(call->args)};
  if (c.args.is_null()) c.args = json::Object{};
  const auto* args = c.args.get<json::Object>();
  if (!args) {
    reply.fail("invalid args for command `" + c.command + "`: expected an object");
    return;
  }
  // The arguments are read key by key, each by the first member of its name: a repeated one is
  // refused here, as every record's reader refuses it.
  std::unordered_set<std::string_view> keys;
  for (const auto& [key, value] : *args)
    if (!keys.insert(key).second) {
      reply.fail(fmt::format("invalid args `{}` for command `{}`: duplicate field `{}`", key, c.command, key));
      return;
    }
  if (c.command.starts_with("plugin:")) {
    // Checked before the plug-in is looked up, so a command that doesn't exist and has no grant is
    // reported as not allowed.
    auto grants = access_.resolve(c.command, c.window);
    if (!grants) {
      reply.fail(not_allowed(c.command));
      return;
    }
    // Drops the 7 characters of "plugin:" and stops at "|": "plugin:http|fetch" gives "http". This
    // is a view into c.command, so it must not be used once `c` has been moved.
    std::string_view plugin = std::string_view(c.command).substr(7);
    plugin = plugin.substr(0, plugin.find('|'));
    if (auto it = plugins_.find(plugin); it != plugins_.end()) {
      std::vector<std::string> scopes;
      // Patterns of all matching grants are joined into one list, repeats included. A grant
      // without patterns adds nothing to it.
      for (const auto& g : *grants) scopes.insert(scopes.end(), g.scope_urls.begin(), g.scope_urls.end());
      it->second(*this, from, std::move(c), std::move(scopes), std::move(reply));
      return;
    }
    run_plugin_command(*this, from, std::move(c), std::move(reply));
    return;
  }
  if (command_) command_(*this, std::move(c), std::move(reply));
  else reply.fail(not_found(c.command));
}

}  // namespace ovist_desktop::framework
