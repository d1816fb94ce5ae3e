// Plug-in commands. Window commands act on the calling window only: a `label` naming another
// window is refused. The opener opens http, https, mailto and tel addresses and existing
// folders, and reveals existing files; nothing else is handed to the system.
#include "framework/plugins.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <filesystem>

#include <fmt/format.h>

#include "protocol/json.h"

namespace ovist_desktop::framework {

namespace json = ovist_protocol::json;

namespace {

// Splits a page's command into plug-in and name and runs it for the calling window.
// run_plugin_command picks the handler, and the handlers read their arguments through member and
// text_arg and answer through the Reply. Most commands answer before they return. Launching an
// address and choosing a file answer later, so they move the Reply to the heap until GLib or GTK
// calls back, and the caller's Reply mustn't be used after that.
const json::Value* member(const Call& c, std::string_view name) {
  const auto* obj = c.args.get<json::Object>();
  if (!obj) return nullptr;
  for (const auto& [k, v] : *obj)
    if (k == name) return &v;
  return nullptr;
}

// A missing argument and one that isn't a string look the same to the caller.
std::optional<std::string> text_arg(const Call& c, std::string_view name) {
  const auto* v = member(c, name);
  if (!v) return std::nullopt;
  if (const auto* s = v->get<std::string>()) return *s;
  return std::nullopt;
}

std::string invalid(const Call& c, std::string_view key, std::string_view why) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, c.command, why);
}

void window_command(Window& w, std::string_view name, const Call& c, Reply& reply) {
  // The label is optional: without one the command acts on the calling window.
  if (auto label = text_arg(c, "label"); label && *label != w.label()) {
    reply.fail(fmt::format("window `{}` isn't the calling window", *label));
    return;
  }
  // Actions fall through to the shared null reply at the end. Queries and failures return on their
  // own, so that no call is answered twice.
  if (name == "hide") w.hide();
  else if (name == "show") w.show();
  else if (name == "unminimize") w.unminimize();
  else if (name == "set_focus") w.focus();
  else if (name == "minimize") w.minimize();
  else if (name == "toggle_maximize" || name == "internal_toggle_maximize") w.toggle_maximize();
  else if (name == "start_dragging") w.start_dragging();
  else if (name == "is_maximized") return reply.ok(w.maximized() ? "true" : "false");
  else if (name == "is_fullscreen") return reply.ok(w.fullscreen() ? "true" : "false");
  else if (name == "set_fullscreen") {
    const auto* v = member(c, "value");
    const bool* on = v ? v->get<bool>() : nullptr;
    if (!on) return reply.fail(invalid(c, "value", "expected a boolean"));
    w.set_fullscreen(*on);
  } else {
    return reply.fail(not_found(name));
  }
  reply.ok("null");
}

// The event name is required for unlisten too and is checked before the command name.
void event_command(Window& w, std::string_view name, const Call& c, Reply& reply) {
  auto event = text_arg(c, "event");
  if (!event) return reply.fail(invalid(c, "event", "expected a string"));
  // The id goes out as a bare JSON number; the page files its handler under it and sends it back
  // as eventId to unlisten.
  if (name == "listen") return reply.ok(std::to_string(w.listen(*event)));
  if (name == "unlisten") {
    const auto* id = member(c, "eventId");
    const auto* n = id ? id->get<std::uint64_t>() : nullptr;
    if (!n) return reply.fail(invalid(c, "eventId", "expected a whole number"));
    w.unlisten(*event, *n);
    return reply.ok("null");
  }
  reply.fail(not_found(name));
}

void launch_uri(const std::string& uri, Reply reply) {
  // The callback runs after this function has returned, so the Reply has to outlive it on the
  // heap.
  auto* held = new Reply(std::move(reply));
  g_app_info_launch_default_for_uri_async(
      uri.c_str(), nullptr, nullptr,
      +[](GObject*, GAsyncResult* result, gpointer data) {
        // Takes ownership back, which frees the Reply on success and failure alike.
        std::unique_ptr<Reply> r(static_cast<Reply*>(data));
        GError* error = nullptr;
        if (g_app_info_launch_default_for_uri_finish(result, &error)) {
          r->ok("null");
        } else {
          // The message belongs to the error, so it is used before g_clear_error frees it.
          r->fail(error ? error->message : "couldn't open it");
          g_clear_error(&error);
        }
      },
      held);
}

std::string file_uri(const std::filesystem::path& p) {
  GFile* f = g_file_new_for_path(p.c_str());
  char* uri = g_file_get_uri(f);
  std::string out = uri;
  g_free(uri);
  g_object_unref(f);
  return out;
}

void opener_command(std::string_view name, const Call& c, Reply& reply) {
  namespace fs = std::filesystem;
  if (name == "open_url") {
    auto url = text_arg(c, "url");
    if (!url) return reply.fail(invalid(c, "url", "expected a string"));
    if (!openable_url(*url)) return reply.fail(fmt::format("couldn't open {}: only http, https, mailto and tel addresses open", *url));
    return launch_uri(*url, std::move(reply));
  }
  auto path = text_arg(c, "path");
  if (!path) return reply.fail(invalid(c, "path", "expected a string"));
  // With an error code the file checks don't throw; a path that can't be examined counts as absent
  // and is refused.
  std::error_code ec;
  const fs::path p(*path);
  if (name == "open_path") {
    // A relative path is refused because it would depend on the shell's working directory.
    if (!p.is_absolute() || !fs::is_directory(p, ec)) return reply.fail(fmt::format("{} isn't a folder", *path));
    return launch_uri(file_uri(p), std::move(reply));
  }
  if (name == "reveal_item_in_dir") {
    if (!p.is_absolute() || !fs::exists(p, ec)) return reply.fail(fmt::format("{} doesn't exist", *path));
    // The file manager's own interface selects the item; without one, its folder opens.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus) {
      const std::string uri = file_uri(p);
      const char* uris[] = {uri.c_str(), nullptr};
      // Waits at most 2000 ms, blocking the calling thread. The flag keeps D-Bus from starting a
      // file manager for this call; if none is running the call fails and the folder is launched
      // below. The address array ends in a null pointer, as the format string requires.
      GVariant* result = g_dbus_connection_call_sync(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                     "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""),
                                                     nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, nullptr);
      g_object_unref(bus);
      if (result) {
        g_variant_unref(result);
        return reply.ok("null");
      }
    }
    // Reached without a session bus or when the call failed: for /a/b.txt the folder /a opens.
    return launch_uri(file_uri(p.parent_path()), std::move(reply));
  }
  reply.fail(not_found(name));
}

// Shows a native chooser and returns at once; the answer comes from the response handler. Options
// that are missing or of the wrong type count as false or as empty text.
void dialog_open(Window& w, const Call& c, Reply& reply) {
  const auto* opts = member(c, "options");
  const json::Object* o = opts ? opts->get<json::Object>() : nullptr;
  auto flag = [&](std::string_view k) {
    if (!o) return false;
    for (const auto& [key, v] : *o)
      if (key == k)
        if (const auto* b = v.get<bool>()) return *b;
    return false;
  };
  auto text = [&](std::string_view k) -> std::string {
    if (!o) return {};
    for (const auto& [key, v] : *o)
      if (key == k)
        if (const auto* s = v.get<std::string>()) return *s;
    return {};
  };
  const bool directory = flag("directory");
  std::string title = text("title");
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      title.c_str(), w.gtk(), directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), FALSE);
  if (auto dir = text("defaultPath"); !dir.empty()) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), dir.c_str());
  if (o)
    for (const auto& [key, v] : *o) {
      if (key != "filters") continue;
      const auto* list = v.get<json::Array>();
      if (!list) continue;
      // Entries of the wrong type are skipped. Extensions come without their dot: png becomes the
      // pattern *.png.
      for (const auto& f : *list) {
        const auto* fo = f.get<json::Object>();
        if (!fo) continue;
        GtkFileFilter* filter = gtk_file_filter_new();
        for (const auto& [fk, fv] : *fo) {
          if (const auto* n = fv.get<std::string>(); fk == "name" && n) gtk_file_filter_set_name(filter, n->c_str());
          if (const auto* exts = fv.get<json::Array>(); fk == "extensions" && exts)
            for (const auto& e : *exts)
              if (const auto* ext = e.get<std::string>()) gtk_file_filter_add_pattern(filter, ("*." + *ext).c_str());
        }
        // The chooser takes over the filter's floating reference, so nothing is released here.
        gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
      }
    }
  auto* held = new Reply(std::move(reply));
  // Ties the Reply to the chooser's lifetime: it is deleted with the chooser, and the response
  // handler only borrows it.
  g_object_set_data_full(G_OBJECT(chooser), "halvane-reply", held, +[](gpointer p) { delete static_cast<Reply*>(p); });
  g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer) {
                     auto* r = static_cast<Reply*>(g_object_get_data(G_OBJECT(d), "halvane-reply"));
                     std::string out = "null";
                     // Cancelling or closing the dialog isn't a failure; the page gets null.
                     if (response == GTK_RESPONSE_ACCEPT) {
                       if (char* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
                         out = json::to_json(std::string(file));
                         g_free(file);
                       }
                     }
                     r->ok(out);
                     // Gives up the reference gtk_file_chooser_native_new returned. The Reply can
                     // go with the chooser, so this has to come after the answer.
                     g_object_unref(d);
                   }),
                   nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace

bool openable_url(std::string_view url) {
  for (std::string_view scheme : {"http://", "https://", "mailto:", "tel:"}) {
    // Keeps the loop below from reading past the end of a short address.
    if (url.size() < scheme.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < scheme.size(); ++i)
      if (g_ascii_tolower(url[i]) != scheme[i]) same = false;
    if (same) return true;
  }
  return false;
}

void run_plugin_command(App&, Window& caller, Call call, Reply reply) {
  std::string_view key = call.command;
  // The command must start with the seven characters of "plugin:"; nothing here checks it, and a
  // shorter text mustn't get this far. From plugin:window|hide this leaves window|hide, a view
  // into call.command that is valid while call lives.
  key.remove_prefix(7);  // "plugin:"
  const auto bar = key.find('|');
  const std::string_view plugin = key.substr(0, bar);
  // Without a bar the whole text is the plug-in and the name is empty, which the handlers answer
  // like an unknown command.
  const std::string_view name = bar == std::string_view::npos ? std::string_view() : key.substr(bar + 1);
  if (plugin == "window") return window_command(caller, name, call, reply);
  if (plugin == "event") return event_command(caller, name, call, reply);
  if (plugin == "opener") return opener_command(name, call, reply);
  if (plugin == "dialog" && name == "open") return dialog_open(caller, call, reply);
  // A command the access table allows, of a plug-in this shell doesn't carry.
  if (plugin != "dialog") return reply.fail(fmt::format("plugin {} not found", plugin));
  // Other dialog commands, such as save and message, end here.
  reply.fail(not_found(name));
}

}  // namespace ovist_desktop::framework
