// Our thin web-view application framework over GTK 3 and WebKitGTK: one GApplication per user
// session (a second launch hands its arguments to the first), the windows by label, the
// application scheme, the page bridge with its access check, and window events. The windows
// and every GTK call live on the main thread; emit, exit and the lookups' wrappers may be
// called from any thread.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/access.h"
#include "framework/reply.h"
#include "framework/window.h"
#include "protocol/json/value.h"

typedef struct _GtkApplication GtkApplication;
typedef struct _WebKitWebContext WebKitWebContext;

namespace ovist_desktop::framework {

struct SchemeResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // Content-Type among them
  std::string body;
};

enum class WindowEvent { close_requested, focus_lost, scale_changed, theme_changed };

struct AppOptions {
  std::string identifier;      // GApplication id, e.g. "org.halvane.Desktop"
  std::string scheme;          // the application's pages: "halvane-ui"
  std::string origin;          // "halvane-ui://localhost"
  std::string dev_origin;      // development builds: "http://127.0.0.1:5174"; empty otherwise
  std::string data_directory;  // the web views' profile folder
  bool developer_tools = false;
};

// A page's call: the calling window, the command key and its arguments (a JSON object).
struct Call {
  std::string window;
  std::string command;
  ovist_protocol::json::Value args;
};

class App {
 public:
  using CommandHandler = std::function<void(App&, Call, Reply)>;
  using SchemeHandler = std::function<SchemeResponse(std::string_view uri)>;
  // For close_requested: true refuses the close.
  using EventHandler = std::function<bool(App&, Window&, WindowEvent)>;
  // Another copy was launched: its arguments.
  using SecondLaunch = std::function<void(App&, std::vector<std::string> args)>;
  using Ready = std::function<bool(App&)>;  // the setup hook; false aborts start-up
  // A plug-in served outside the framework (http, websocket): the call, after the access check,
  // with the URL patterns of the grants that let it through.
  // A scheme answered off the main thread: the address, the request's Range header (empty when
  // none) and the completion, callable once from any thread.
  using AsyncSchemeHandler = std::function<void(std::string uri, std::string range, std::function<void(SchemeResponse)> done)>;
  using PluginHandler = std::function<void(App&, Window&, Call, std::vector<std::string> scopes, Reply)>;

  App(AppOptions options, AccessAuthority access);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  void on_command(CommandHandler h) { command_ = std::move(h); }
  void on_scheme(SchemeHandler h) { scheme_ = std::move(h); }
  // Development builds: why no page may come from dev_origin now (its server isn't known to be
  // this user's), asked before every navigation there; nothing when one may. Pages then come
  // from `origin`. Set before the first window.
  void on_dev_origin_check(std::function<std::optional<std::string>()> h) { dev_origin_check_ = std::move(h); }
  void on_window_event(EventHandler h) { event_ = std::move(h); }
  void on_second_launch(SecondLaunch h) { second_ = std::move(h); }
  // Before run(); `name` is the plug-in's key ("http").
  void on_plugin(std::string name, PluginHandler h) { plugins_[std::move(name)] = std::move(h); }
  // Before run(): a secure, CORS-enabled scheme of its own ("ovist-media").
  void on_async_scheme(std::string scheme, AsyncSchemeHandler h) { async_schemes_[std::move(scheme)] = std::move(h); }

  // Claims the application's name on the session bus. False: another copy runs; `args` went
  // to it and this copy should end with status 0.
  bool register_primary(const std::vector<std::string>& args);

  // Runs the main loop until exit(); `ready` runs once when it starts. Returns the exit status.
  int run(Ready ready);

  // Ends the main loop with this status (any thread).
  void exit(int status);

  // Main thread only.
  Window* window(std::string_view label);
  std::expected<Window*, std::string> build_window(WindowSpec spec);
  void destroy_window(std::string_view label);
  std::string page_uri(std::string_view page) const;
  // Why pages don't come from the development origin now; nothing when they do or there is none.
  std::optional<std::string> dev_origin_refused() const;
  // Why a load of `uri` from the development origin is refused now (its check, asked anew);
  // nothing for any other address, which the pages' content policy judges.
  std::optional<std::string> dev_load_refused(std::string_view uri) const;
  const AppOptions& options() const { return options_; }
  AccessAuthority& access() { return access_; }

  // Sends an event to the window of that label (any thread); nothing when it doesn't exist.
  void emit(std::string label, std::string event, std::string payload_json);
  // Sends an event to every window (any thread).
  void emit_all(std::string event, std::string payload_json);

  // Just before the process ends outside the main loop's own exit (an update installing): hides
  // the windows and leaves the session bus, so the tray item goes and a new copy can take the
  // application's name. Main thread.
  void cleanup_before_exit();

  // The plumbing of the windows (main thread).
  void dispatch(Window& from, std::string text, Reply reply);
  bool window_event(Window& w, WindowEvent e);
  SchemeResponse serve(std::string_view uri) const;
  WebKitWebContext* web_context() const { return context_; }
  bool navigation_allowed(std::string_view uri) const;

 private:
  AppOptions options_;
  AccessAuthority access_;
  GtkApplication* gapp_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
  CommandHandler command_;
  SchemeHandler scheme_;
  std::function<std::optional<std::string>()> dev_origin_check_;
  EventHandler event_;
  SecondLaunch second_;
  std::map<std::string, PluginHandler, std::less<>> plugins_;
  std::map<std::string, AsyncSchemeHandler> async_schemes_;
  Ready ready_;
  bool ready_failed_ = false;
  int status_ = 0;
  bool primary_ = false;
  bool exiting_ = false;
  std::vector<unsigned> signal_sources_;  // SIGTERM, SIGINT and SIGHUP, removed with the application
  // What the main loop runs later finds the application through this, and does nothing once the
  // application is gone (a later one may run the loop in the same process).
  std::shared_ptr<App*> self_ = std::make_shared<App*>(this);
  void later(std::function<void(App&)> fn);
  static int on_command_line(void* gapp, void* cmdline, void* self);
  static void on_startup(void* gapp, void* self);
};

}  // namespace ovist_desktop::framework
