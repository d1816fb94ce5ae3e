// Dispatch of the shell's 22 commands. A name outside the table is not found; a window the
// table doesn't name for a command is refused; an argument that doesn't read ends the call
// before any work.
#include "commands/commands.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <memory>

#include <fmt/format.h>

#include "autostart/autostart.h"
#include "cloud/cloud.h"
#include "cloud/media_listener.h"
#include "cloud/signin/sign_in.h"
#include "context/config.h"
#include "framework/main_thread.h"
#include "overlay/overlay.h"
#include "protocol/json.h"
#include "recorder/probe.h"
#include "splash/splash.h"
#include "tray/flyout/flyout.h"
#include "tray/tray_state.h"
#include "updater/updates.h"
#include "windows/windows.h"

namespace ovist_desktop::commands {

namespace json = ovist_protocol::json;
namespace fs = std::filesystem;
using framework::Call;
using framework::Reply;

namespace {

// The windows a command may be called from; called_from pairs each value with one window label.
enum class From { main, overlay, flyout };

// The list refers to an array that lives as long as the table below; a copy of an Entry shares
// that array and doesn't own it.
struct Entry {
  std::string_view name;
  std::initializer_list<From> from;
};

constexpr std::string_view kMain = "main", kOverlay = "overlay", kFlyout = "tray-flyout";

// Labels compare exactly, so a window with some other label matches no value and is refused
// whatever the row says.
bool called_from(std::initializer_list<From> from, std::string_view window) {
  for (auto f : from) {
    if (f == From::main && window == kMain) return true;
    if (f == From::overlay && window == kOverlay) return true;
    if (f == From::flyout && window == kFlyout) return true;
  }
  return false;
}

// A command needs both a row here and a branch in dispatch. A branch without a row is never
// reached, and a row without a branch ends in the not-found reply at the bottom of dispatch.
const Entry kTable[] = {
    {"set_tray", {From::main}},
    {"tray_model", {From::flyout}},
    {"tray_action", {From::flyout}},
    {"tray_flyout_fit", {From::flyout}},
    {"tray_flyout_hide", {From::flyout}},
    {"window_frame", {From::main, From::overlay}},
    {"main_ready", {From::main}},
    {"show_overlay", {From::overlay}},
    {"overlay_state", {From::main}},
    {"autostart_state", {From::main}},
    {"set_autostart", {From::main}},
    {"app_instance", {From::main, From::overlay}},
    {"quit", {From::main}},
    {"daemon_connection", {From::main, From::overlay}},
    {"copy_file", {From::main}},
    {"cloud_session", {From::main, From::overlay}},
    {"cloud_sign_in", {From::main}},
    {"cloud_cancel_sign_in", {From::main}},
    {"cloud_forget_session", {From::main}},
    {"update_state", {From::main}},
    {"check_for_updates", {From::main}},
    {"download_update", {From::main}},
    {"restart_to_update", {From::main}},
};

// Reads the argument `key` of the call as a T; the framework's refusal text when it can't.
template <class T>
std::expected<T, std::string> arg(const Call& call, std::string_view key) {
  // Arguments that aren't an object give a null pointer here and end in the same missing-key text
  // as an absent key. With a duplicate key the first one decides, even if it doesn't read and a
  // later one would. The key has to be present for an optional T as well.
  const auto* obj = call.args.get<json::Object>();
  if (obj)
    for (const auto& [k, v] : *obj)
      if (k == key) {
        auto read = json::from_value<T>(v);
        if (!read) return std::unexpected(fmt::format("invalid args `{}` for command `{}`: {}", key, call.command, read.error().display()));
        return std::move(*read);
      }
  return std::unexpected(fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", key, call.command, call.command, key));
}

// On false the failure has already been sent, so the caller must return without replying again;
// `out` keeps its old value. On true the reply is still unused.
template <class T>
bool read_into(T& out, const Call& call, std::string_view key, Reply& reply) {
  auto v = arg<T>(call, key);
  if (!v) {
    reply.fail(v.error());
    return false;
  }
  out = std::move(*v);
  return true;
}

// Reads the value without a check: the caller must have dealt with the failure first, as dispatch
// does.
std::string state_json(const std::expected<autostart::AutostartState, std::string>& s) { return json::to_json(*s); }

// The process start, the file read and the listener check run as one job on the blocking pool, and
// the coroutine only waits for it. The supervisor is taken by value, so the task and the job each
// hold a share of it until they finish.
ovist_runtime::Task<void> daemon_connection(std::shared_ptr<recorder::Supervisor> supervisor, ovist_runtime::BlockingPool& pool, Reply reply) {
  auto work = pool.spawn([supervisor]() -> std::expected<recorder::DaemonConnection, std::string> {
    // The start comes before the read, so a supervisor that couldn't start is reported with its
    // own error and no connection is read at all.
    if (auto r = supervisor->start(); !r) return std::unexpected(r.error());
    auto connection = recorder::DaemonConnection::read(supervisor->data_dir(), recorder::fallback_port(supervisor->kind()));
    // The page's socket checks nothing: the token goes only where a listener of this user is.
    if (connection)
      if (auto foreign = recorder::not_own_listener(connection->port)) return std::unexpected(std::move(*foreign));
    // A child of this supervisor gives the pid; without one, whatever the read put there stays.
    if (connection)
      if (const auto pid = supervisor->child_pid()) connection->pid = *pid;
    // A failed read skips both checks above and leaves here as the job's error.
    return connection;
  });
  // Two layers of failure: the outer one says the job itself didn't complete, the inner one is the
  // text the job returned. The inner one may be looked at only once the outer one is known to hold
  // a value.
  auto done = co_await work.join();
  if (!done) reply.fail(done.error().message());
  else if (!*done) reply.fail(done->error());
  else reply.ok(json::to_json(**done));
}

// Takes the clipboard and offers the file's address on it until another program takes it; the
// failure text when it can't be taken (no display, or the display refuses this program).
std::expected<void, std::string> put_on_clipboard(const fs::path& file) {
  // GTK calls belong on the main thread, which is why copy_file gets here through framework::post
  // and not from its own task.
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::unexpected(std::string(kClipboardNoDisplay));
  // GLib returns null for a path that isn't absolute or can't be converted. A std::string can't be
  // built from null, hence the fallback on the next line; file_to_copy hands over absolute paths.
  char* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
  // On the heap because the clipboard asks for the data long after this function has returned.
  // Once the clipboard accepts it, the second callback below owns the deletion.
  auto* text = new std::string(uri ? uri : "");
  g_free(uri);
  // The last number of each target comes back as `info` in the data callback and picks the
  // payload's form, so the two must change together.
  static const GtkTargetEntry kTargets[] = {{const_cast<char*>("text/uri-list"), 0, 0},
                                            {const_cast<char*>("x-special/gnome-copied-files"), 0, 1}};
  GtkClipboard* clipboard = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
  const gboolean taken = clipboard && gtk_clipboard_set_with_data(
                                          clipboard, kTargets, 2,
                                          +[](GtkClipboard*, GtkSelectionData* data, guint info, gpointer owner) {
                                            const auto& u = *static_cast<std::string*>(owner);
                                            const std::string payload = info == 0 ? u + "\r\n" : "copy\n" + u;
                                            gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                                                                   reinterpret_cast<const guchar*>(payload.data()),
                                                                   static_cast<gint>(payload.size()));
                                          },
                                          +[](GtkClipboard*, gpointer owner) { delete static_cast<std::string*>(owner); }, text);
  if (!taken) {
    delete text;  // the clipboard took neither the data nor its clean-up
    return std::unexpected(std::string(kClipboardRefused));
  }
  // Lets a clipboard manager keep both forms after the shell exits; the 2 is the number of entries
  // in kTargets.
  gtk_clipboard_set_can_store(clipboard, kTargets, 2);
  return {};
}

// Two threads take part: the path is checked on the blocking pool since that touches the disk,
// then the clipboard is set on the main thread. A failure of the first step replies from the task,
// and nothing is posted.
ovist_runtime::Task<void> copy_file(std::string path, ovist_runtime::BlockingPool& pool, Reply reply) {
  auto work = pool.spawn([path] { return file_to_copy(path); });
  auto done = co_await work.join();
  if (!done) {
    reply.fail(done.error().message());
    co_return;
  }
  if (!*done) {
    reply.fail(done->error());
    co_return;
  }
  const fs::path file = **done;
  // The reply moves into a shared pointer so that copies of the closure still share one Reply.
  // From here on only the posted closure may answer.
  framework::post([file, r = std::make_shared<Reply>(std::move(reply))] {
    if (auto put = put_on_clipboard(file); !put) r->fail(put.error());
    else r->ok("null");
  });
}

// check_for_updates and download_update wait on the network: the blocking pool runs them.
void update_task(Shell& shell, Reply reply, std::function<updater::UpdateState(updater::Updates&)> work) {
  // The job answers by itself and nobody joins it, so the handle is dropped. It replies with ok
  // whatever the work returns: a check or download that goes wrong can show only inside the
  // UpdateState.
  auto job = shell.runtime.blocking().spawn([updates = shell.updates, r = std::make_shared<Reply>(std::move(reply)), work = std::move(work)] {
    r->ok(json::to_json(work(*updates)));
  });
  (void)job;
}

}  // namespace

std::expected<fs::path, std::string> file_to_copy(std::string_view path) {
  if (path.empty()) return std::unexpected(fmt::format("couldn't resolve {}: the path is empty", path));
  std::error_code ec;
  // Normalizing works on the text alone: "/a/b/../c" becomes "/a/c" without asking whether b is a
  // symbolic link. A relative path is taken from the process's working directory.
  const fs::path absolute = fs::absolute(fs::path(path), ec).lexically_normal();
  if (ec) return std::unexpected(fmt::format("couldn't resolve {}: {}", path, ec.message()));
  // Follows symbolic links, so a link to a file passes. A directory and a path that doesn't exist
  // get the same text.
  if (!fs::is_regular_file(absolute, ec)) return std::unexpected(fmt::format("{} isn't a file", absolute.string()));
  return absolute;
}

// A branch either answers before it returns or moves the reply into a task or callback that will;
// after such a move the reply must not be touched here.
void dispatch(Shell& shell, Call call, Reply reply) {
  const Entry* entry = nullptr;
  // The loop doesn't stop at a match, so of two rows with one name the last would count; the names
  // must stay distinct.
  for (const auto& e : kTable)
    if (e.name == call.command) entry = &e;
  if (!entry) return reply.fail(framework::not_found(call.command));
  if (!called_from(entry->from, call.window)) return reply.fail(framework::not_allowed(call.command));
  const std::string_view name = entry->name;

  if (name == "set_tray") {
    tray::TrayModel model;
    if (!read_into(model, call, "model", reply)) return;
    // A shell without a tray counts as success, but only after the model has been read, so a
    // malformed model is refused either way.
    if (!shell.tray) return reply.ok("null");
    if (auto r = shell.tray->set_model(std::move(model)); !r) return reply.fail(r.error());
    return reply.ok("null");
  }
  if (name == "tray_model") return reply.ok(json::to_json(shell.tray ? shell.tray->model() : tray::TrayModel::connecting()));
  if (name == "tray_action") {
    tray::TrayAction action{};
    if (!read_into(action, call, "action", reply)) return;
    if (shell.tray) shell.tray->run_action(action);
    return reply.ok("null");
  }
  if (name == "tray_flyout_fit") {
    double width = 0, height = 0;
    // The || stops at the first argument that doesn't read, so only one failure is sent for the
    // call.
    if (!read_into(width, call, "width", reply) || !read_into(height, call, "height", reply)) return;
    if (shell.flyout)
      if (auto r = shell.flyout->fit(width, height); !r) return reply.fail(r.error());
    return reply.ok("null");
  }
  if (name == "tray_flyout_hide") {
    if (shell.flyout) shell.flyout->hide();
    return reply.ok("null");
  }
  if (name == "window_frame") return reply.ok(R"({"type":"native"})");
  if (name == "main_ready") {
    if (shell.splash) {
      bool up;
      {
        // The flag is copied under the lock and the lock released before the reveal, so none of
        // the reveal's work runs while it is held. With the splash already down, a repeated
        // main_ready does nothing but answer.
        std::lock_guard guard(shell.splash->lock);
        up = shell.splash->visible;
      }
      if (up) windows::reveal_main_window(shell);
    }
    return reply.ok("null");
  }
  if (name == "show_overlay") {
    std::optional<overlay::OverlayCorner> corner;
    if (!read_into(corner, call, "corner", reply)) return;
    // Answered once the overlay shows what it was asked to: the page counts a notice's time from then.
    auto answer = std::make_shared<Reply>(std::move(reply));
    if (auto r = overlay::show_overlay(shell.app, overlay::desktop(shell.overlay), corner, [answer] { answer->ok("null"); }); !r)
      return answer->fail(r.error());
    return;
  }
  if (name == "overlay_state") return reply.ok(json::to_json(overlay::state(overlay::desktop(shell.overlay))));
  if (name == "autostart_state" || name == "set_autostart") {
    const auto folders = autostart::Folders::from_environment();
    std::expected<autostart::AutostartState, std::string> state;
    if (name == "autostart_state") {
      state = autostart::state(shell.installed, folders);
    } else {
      bool enabled = false;
      if (!read_into(enabled, call, "enabled", reply)) return;
      state = autostart::set(shell.installed, folders, shell.program, enabled);
    }
    if (!state) return reply.fail(state.error());
    return reply.ok(state_json(state));
  }
  if (name == "app_instance") {
    if (!shell.development()) return reply.ok(R"({"type":"release"})");
    // The development page's server, and why the window's pages don't come from it, if they don't.
    const auto refused = shell.app.dev_origin_refused();
    // Doubled braces print as single ones. Each {} takes finished JSON, so a string arrives with
    // its quotes and a missing value is the bare word null.
    return reply.ok(fmt::format(R"({{"type":"dev","cloud":{},"devServer":{{"origin":{},"refused":{}}}}})",
                                shell.cloud ? json::to_json(shell.cloud->url()) : "null", json::to_json(std::string(context::kDevOrigin)),
                                refused ? json::to_json(*refused) : "null"));
  }
  if (name == "quit") {
    shell.app.exit(0);
    return reply.ok("null");
  }
  if (name == "daemon_connection") {
    if (!shell.supervisor) return reply.fail("couldn't find the Halvane data directory");
    shell.runtime.spawn(daemon_connection(shell.supervisor, shell.runtime.blocking(), std::move(reply)));
    return;
  }
  if (name == "copy_file") {
    std::string path;
    if (!read_into(path, call, "path", reply)) return;
    shell.runtime.spawn(copy_file(std::move(path), shell.runtime.blocking(), std::move(reply)));
    return;
  }
  if (name == "cloud_session") {
    // No cloud is an answer here, not a failure: the page gets null, while the sign-in, cancel and
    // forget commands fail with kNoCloud.
    if (!shell.cloud) return reply.ok("null");
    auto session = shell.cloud->session();
    if (!session) return reply.fail(cloud::store_failed(session.error()));
    std::optional<std::string_view> media;
    if (shell.media_listener) media = shell.media_listener->base();
    return reply.ok(cloud::to_json(*session, media));
  }
  if (name == "cloud_sign_in") {
    std::string login;
    if (!read_into(login, call, "loginUrl", reply)) return;
    if (!shell.cloud) return reply.fail(std::string(kNoCloud));
    // The reveal touches windows, so it is posted to the main thread from wherever the task calls
    // it. Both closures hold the shell by reference, so it must outlive the sign-in.
    shell.runtime.spawn(cloud::signin::sign_in(shell.cloud, std::move(login), shell.runtime.blocking(), cloud::signin::system_browser,
                                               [&shell] { framework::post([&shell] { windows::reveal_main_window(shell); }); },
                                               std::move(reply)));
    return;
  }
  if (name == "cloud_cancel_sign_in") {
    if (!shell.cloud) return reply.fail(std::string(kNoCloud));
    // Answers null without looking at whether a sign-in was waiting.
    shell.cloud->cancel_pending();
    return reply.ok("null");
  }
  if (name == "cloud_forget_session") {
    if (!shell.cloud) return reply.fail(std::string(kNoCloud));
    if (auto r = shell.cloud->forget(); !r) return reply.fail(cloud::store_failed(r.error()));
    return reply.ok("null");
  }
  if (name == "update_state") return reply.ok(json::to_json(shell.updates->current()));
  if (name == "check_for_updates") {
    bool download = false;
    updater::UpdateChannel channel{};
    if (!read_into(download, call, "download", reply) || !read_into(channel, call, "channel", reply)) return;
    return update_task(shell, std::move(reply), [download, channel](updater::Updates& u) { return u.check(download, channel); });
  }
  if (name == "download_update") return update_task(shell, std::move(reply), [](updater::Updates& u) { return u.download(); });
  if (name == "restart_to_update") {
    // Returns only when the install failed; otherwise the process has ended.
    auto installed = shell.updates->install(shell.supervisor.get(), true);
    if (!installed) return reply.fail(installed.error());
    return reply.ok("null");
  }
  // Reached only by a name that has a row in kTable but no branch above.
  reply.fail(framework::not_found(call.command));
}

}  // namespace ovist_desktop::commands
