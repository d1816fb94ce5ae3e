// Start-up on the main thread, the window events, and the exit.
#include "shell/run.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "assets/table.h"
#include "cloud/cloud.h"
#include "cloud/media.h"
#include "cloud/media_listener.h"
#include "commands/commands.h"
#include "context/build_kind.h"
#include "context/config.h"
#include "context/page_handler.h"
#include "context/policy.h"
#include "context/services.h"
#include "framework/main_thread.h"
#include "overlay/overlay.h"
#include "plugins/deep_link.h"
#include "plugins/http.h"
#include "plugins/websocket.h"
#include "recorder/probe.h"
#include "shell/install.h"
#include "shell/setup.h"
#include "shell/shell.h"
#include "tray/flyout/flyout.h"
#include "tray/tray_state.h"
#include "updater/platform/installer.h"
#include "updater/updates.h"
#include "windows/windows.h"

namespace ovist_desktop {

namespace fs = std::filesystem;

bool minimized_flag(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i)
    if (args[i] == "--minimized") return true;
  return false;
}

namespace {

// $XDG_DATA_HOME, else ~/.local/share: where the web views keep their profile.
fs::path local_data_folder() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') return xdg;
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home) / ".local" / "share";
  return {};
}

bool on_window_event(Shell& shell, framework::Window& w, framework::WindowEvent e) {
  using framework::WindowEvent;
  switch (e) {
    case WindowEvent::close_requested:
      // The flyout and the overlay last the run: a window manager's close (Alt+F4 on the focused
      // flyout) closes the flyout as a click elsewhere does, and leaves the overlay to its page.
      if (w.label() == tray::flyout::kLabel) {
        if (shell.flyout) shell.flyout->hide();
        return true;
      }
      if (w.label() == overlay::kLabel) return true;
      if (w.label() != "main") return false;
      w.hide();
      shell.app.emit("main", "close-requested", "null");
      return true;
    case WindowEvent::focus_lost:
      if (w.label() == tray::flyout::kLabel && shell.flyout) shell.flyout->hide();
      return false;
    case WindowEvent::scale_changed:
    case WindowEvent::theme_changed:
      if (shell.tray) (void)shell.tray->refresh_icon();
      return false;
  }
  return false;
}

}  // namespace

int run(const std::vector<std::string>& args) {
  const bool minimized = minimized_flag(args);
  const auto kind = context::build_kind();
  const fs::path local_data = local_data_folder();

  framework::AppOptions options;
  options.identifier = std::string(context::kIdentifier);
  options.scheme = std::string(context::kScheme);
  options.origin = std::string(context::kOrigin);
  options.dev_origin = kind == recorder::BuildKind::development ? std::string(context::kDevOrigin) : std::string();
  options.data_directory = local_data.empty() ? std::string() : (local_data / context::kIdentifier).string();
  options.developer_tools = kind == recorder::BuildKind::development;
  framework::App app(std::move(options), framework::AccessAuthority::builtin());
  // The development page gets the bridge, and through it the recorder's token: it loads only
  // from a server of this user.
  app.on_dev_origin_check([] { return recorder::not_own_listener(context::dev_server_port(), "your development server"); });
  // One copy a session: a second one hands its arguments over and ends with status 0.
  if (!app.register_primary(args)) return 0;
  // A link this copy was started with is the current one from the start.
  plugins::DeepLinks deep_links{std::string(context::kDeepLinkScheme)};
  (void)deep_links.take(args);

  Shell shell{app};
  shell.kind = kind;
  shell.minimized = minimized;
  if (auto dir = recorder::resolve_data_dir(kind)) shell.supervisor = std::make_shared<recorder::Supervisor>(*dir, kind);
  const auto say = [](std::string_view line) { std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data()); };
  const auto install = locate_install(updater::platform::running_program());
  shell.installed = install.installed;
  shell.program = install.program;
  const auto& install_folder = install.folder;
  const auto running = *updater::Version::parse(context::kVersion);
  // The version an update replaced stayed until this start, and so did what an install or update
  // stopped midway left; the running one never goes.
  if (install_folder) {
    for (const auto& line : updater::platform::remove_older_versions(*install_folder, running)) say(line);
    for (const auto& line : updater::platform::remove_leftovers(*install_folder)) say(line);
  }

  shell.cloud = cloud::make_cloud(context::builtin_cloud_origin(), say);
  // One media handler, one redirect cache: behind the scheme and behind the loopback origin, where
  // the web view's media player can load a <video>.
  auto media = std::make_shared<cloud::media::MediaScheme>();
  if (shell.cloud) {
    std::vector<std::string> pages{std::string(context::kOrigin)};
    if (kind == recorder::BuildKind::development) pages.emplace_back(context::kDevOrigin);
    auto listener = cloud::media::MediaListener::start(shell.runtime, shell.cloud, media, std::move(pages));
    if (listener) shell.media_listener = std::move(*listener);
    else say(fmt::format("Halvane Cloud videos won't play in the window: {}", listener.error()));
  }
  std::string policy(context::content_security_policy());
  if (shell.cloud && !policy.empty()) {
    auto parsed = context::Policy::parse(policy);
    cloud::extend_csp(parsed, shell.cloud->url());
    if (shell.media_listener) cloud::extend_media_csp(parsed, shell.media_listener->origin());
    policy = parsed.render();
  }
  shell.updates = std::make_shared<updater::Updates>(
      updater::resolve_config(updater::UpdateSettings::from_build(kind, context::kUpdaterPubkey, context::builtin_update_key(),
                                                                  context::builtin_update_endpoint())),
      running,
      updater::Process{install_folder, std::vector<std::string>(args.begin() + (args.empty() ? 0 : 1), args.end()),
                       [&app] { app.cleanup_before_exit(); }, {}},
      [&app](const std::string& state) { app.emit_all("update", state); }, say);
  app.on_scheme([policy](std::string_view uri) {
    return context::serve_page(assets::embedded(), {uri, context::kOrigin, policy}, context::random_nonce);
  });
  app.on_command([&shell](framework::App&, framework::Call call, framework::Reply reply) {
    commands::dispatch(shell, std::move(call), std::move(reply));
  });
  // Bodies stream to the page (plugins/http.h): no cap on their size, 30 s for the whole exchange.
  plugins::HttpPlugin http(shell.runtime, cloud::HttpOptions{fmt::format("{}/{}", context::kPackageName, context::kVersion),
                                                            std::chrono::seconds(30)});
  plugins::WebSocketPlugin websocket(shell.runtime, [&app](const std::string& label, const std::string& payload) {
    app.emit(label, "websocket-message", payload);
  });
  app.on_plugin("http", [&http](framework::App&, framework::Window&, framework::Call call, std::vector<std::string> scopes, framework::Reply reply) {
    http.handle(std::string_view(call.command).substr(12), call, scopes, std::move(reply));
  });
  app.on_plugin("websocket", [&websocket](framework::App&, framework::Window&, framework::Call call, std::vector<std::string> scopes,
                                          framework::Reply reply) {
    websocket.handle(std::string_view(call.command).substr(17), call, scopes, std::move(reply));
  });
  app.on_async_scheme(std::string(cloud::media::kScheme), [&shell, media](std::string uri, std::string range, auto done) {
    auto job = shell.runtime.blocking().spawn(
        [&shell, media, uri = std::move(uri), range = std::move(range), done = std::move(done)] { done(media->handle_address(shell.cloud, uri, range)); });
    (void)job;
  });
  app.on_plugin("deep-link", [&deep_links](framework::App&, framework::Window&, framework::Call call, std::vector<std::string>, framework::Reply reply) {
    deep_links.handle(std::string_view(call.command).substr(17), call, std::move(reply));
  });
  app.on_window_event([&shell](framework::App&, framework::Window& w, framework::WindowEvent e) { return on_window_event(shell, w, e); });
  // A second launch: its link first (the current one, announced to the pages), then the window,
  // with or without a link.
  app.on_second_launch([&shell, &deep_links](framework::App& a, std::vector<std::string> forwarded) {
    if (auto payload = deep_links.take(forwarded)) a.emit_all(std::string(plugins::kDeepLinkEvent), std::move(*payload));
    windows::reveal_main_window(shell);
  });

  const int status = app.run([&shell, local_data](framework::App&) { return setup(shell, local_data); });
  // The loop has ended: what the plain threads of start-up still hand over never runs.
  shell.threads.stop();
  // Nobody is left for the answers of the pages' fetches and media requests still on the network:
  // their exchanges give up while the recorder stops, so the process doesn't wait for them. The
  // updater first, which tells an abandoned download from a failed one.
  shell.updates->abandon();
  shell.runtime.blocking().abandon();
  // The exit hook: the recorder stops, and a downloaded update installs without a relaunch.
  shell.updates->on_exit(shell.supervisor.get());
  // The recorder's stop ended their waits on it.
  shell.threads.join();
  shell.media_listener.reset();
  shell.runtime.shutdown();
  return status;
}

}  // namespace ovist_desktop
