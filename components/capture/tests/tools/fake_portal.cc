// A screen cast portal for the portal tests: owns org.freedesktop.portal.Desktop on the session
// bus and answers ScreenCast's calls the way xdg-desktop-portal does (a Request path from the
// caller's name and handle_token, then a Response signal), sharing one PipeWire node.
//   --node ID --size WxH       the stream it shares
//   --pipewire SOCKET          OpenPipeWireRemote hands out a connection to it (else a socketpair)
//   --refuse METHOD            answers METHOD with response 2
//   --cancel METHOD            answers METHOD with response 1 (the user cancelled)
//   --silent METHOD            never sends METHOD's Response (or its reply, for OpenPipeWireRemote)
//   --impostor METHOD          METHOD's Response comes from another client of the bus instead
//   --no-monitors              AvailableSourceTypes offers windows only
//   --close-after MS           closes the session MS after Start
//   (SIGUSR1)                  closes the started session, as the desktop does when the user
//                              stops sharing, whenever the test says so
//   --refuse-grants            answers SelectSources with response 2 when it carries a restore token
//   --keep-grants FILE         keeps the grants it gave in FILE, as xdg-desktop-portal keeps them
//                              in its permission store (else in memory)
// Prints "ready" once it owns the name, then one line per call it got ("CreateSession",
// "SelectSources types=1 multiple=0 cursor_mode=2 persist_mode=2 restore_token=none",
// "Start parent_window=", "OpenPipeWireRemote", "Close"). Like xdg-desktop-portal, a Start whose
// session was given no grant it knows asks the user first ("Dialog"); with persist_mode 2 it
// returns a new grant, and a grant serves once. Restore tokens it was given print as "granted"
// (one it gave and has not seen back) or "unknown".
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <glib-unix.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>

namespace {

const char* kXml = R"(<node>
  <interface name="org.freedesktop.portal.ScreenCast">
    <method name="CreateSession"><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="SelectSources"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="o" direction="out"/></method>
    <method name="Start"><arg type="o" direction="in"/><arg type="s" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="OpenPipeWireRemote"><arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="h" direction="out"/></method>
    <property name="AvailableSourceTypes" type="u" access="read"/>
    <property name="AvailableCursorModes" type="u" access="read"/>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)";

const char* kSessionXml = R"(<node>
  <interface name="org.freedesktop.portal.Session">
    <method name="Close"/>
    <signal name="Closed"><arg type="a{sv}"/></signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)";

struct Options {
  guint32 node = 0;
  int width = 0;
  int height = 0;
  std::string pipewire;
  std::map<std::string, std::string> behaviour;  // method -> refuse | cancel | silent
  bool monitors = true;
  int close_after_ms = -1;
  bool refuse_grants = false;
  std::string grants_file;
};

Options options;
GDBusNodeInfo* portal_info = nullptr;
GDBusNodeInfo* session_info = nullptr;
std::string session_path;
std::string session_sender;
guint session_object = 0;
// The connection of the last Start answered, for a close on SIGUSR1.
GDBusConnection* started_on = nullptr;
int spare_fd = -1;
GDBusConnection* impostor = nullptr;
// The session's SelectSources: whether the user must be asked at Start, and whether the portal
// is to keep the grant.
bool session_granted = false;
bool session_persists = false;
int grants_given = 0;

std::set<std::string> load_grants() {
  std::set<std::string> out;
  if (options.grants_file.empty()) return out;
  std::ifstream in(options.grants_file);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.insert(line);
  return out;
}

std::set<std::string> memory_grants;

std::set<std::string> grants() { return options.grants_file.empty() ? memory_grants : load_grants(); }

void store_grants(const std::set<std::string>& kept) {
  if (options.grants_file.empty()) {
    memory_grants = kept;
    return;
  }
  std::ofstream out(options.grants_file, std::ios::trunc);
  for (const auto& g : kept) out << g << "\n";
}

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

std::string request_path(const char* sender, const char* token) {
  std::string s = sender[0] == ':' ? sender + 1 : sender;
  for (char& c : s)
    if (c == '.') c = '_';
  return std::string("/org/freedesktop/portal/desktop/request/") + s + "/" + token;
}

std::string option_string(GVariant* vardict, const char* key) {
  const gchar* v = nullptr;
  if (g_variant_lookup(vardict, key, "&s", &v)) return v;
  return {};
}

void respond(GDBusConnection* connection, const char* sender, const std::string& path, guint32 code,
             GVariant* results) {
  g_dbus_connection_emit_signal(connection, sender, path.c_str(), "org.freedesktop.portal.Request", "Response",
                                g_variant_new("(u@a{sv})", code, results), nullptr);
}

GVariant* empty_results() { return g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0); }

void close_session(GDBusConnection* connection, bool signal) {
  if (session_object == 0) return;
  if (signal)
    g_dbus_connection_emit_signal(connection, session_sender.c_str(), session_path.c_str(),
                                  "org.freedesktop.portal.Session", "Closed",
                                  g_variant_new("(@a{sv})", empty_results()), nullptr);
  g_dbus_connection_unregister_object(connection, session_object);
  session_object = 0;
}

void on_session_call(GDBusConnection* connection, const gchar*, const gchar*, const gchar*, const gchar* method,
                     GVariant*, GDBusMethodInvocation* invocation, gpointer) {
  if (std::strcmp(method, "Close") == 0) {
    say("Close");
    g_dbus_method_invocation_return_value(invocation, nullptr);
    close_session(connection, false);
  }
}

const GDBusInterfaceVTable kSessionVtable{on_session_call, nullptr, nullptr, {}};

// Answers a Request method by the behaviour chosen for it; true when the caller should go on.
bool answer_request(GDBusConnection* connection, const char* sender, const char* method, GVariant* vardict,
                    GDBusMethodInvocation* invocation, GVariant* results) {
  const std::string path = request_path(sender, option_string(vardict, "handle_token").c_str());
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", path.c_str()));
  auto it = options.behaviour.find(method);
  const std::string what = it == options.behaviour.end() ? "" : it->second;
  if (what == "silent") {
    g_variant_unref(g_variant_ref_sink(results));
    return false;
  }
  if (what == "impostor") {
    respond(impostor, sender, path, 0, results);
    return false;
  }
  if (what == "refuse" || what == "cancel") {
    g_variant_unref(g_variant_ref_sink(results));
    respond(connection, sender, path, what == "cancel" ? 1 : 2, empty_results());
    return false;
  }
  respond(connection, sender, path, 0, results);
  return true;
}

int pipewire_remote() {
  if (options.pipewire.empty()) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return -1;
    if (spare_fd >= 0) close(spare_fd);
    spare_fd = pair[1];
    return pair[0];
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, options.pipewire.c_str(), sizeof(addr.sun_path) - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void on_call(GDBusConnection* connection, const gchar* sender, const gchar*, const gchar*, const gchar* method,
             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
  if (std::strcmp(method, "CreateSession") == 0) {
    say("CreateSession");
    GVariant* vardict = g_variant_get_child_value(parameters, 0);
    const std::string token = option_string(vardict, "session_handle_token");
    std::string s = sender[0] == ':' ? sender + 1 : sender;
    for (char& c : s)
      if (c == '.') c = '_';
    const std::string path = "/org/freedesktop/portal/desktop/session/" + s + "/" + token;
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&b, "{sv}", "session_handle", g_variant_new_string(path.c_str()));
    if (answer_request(connection, sender, method, vardict, invocation, g_variant_builder_end(&b))) {
      session_path = path;
      session_sender = sender;
      session_object = g_dbus_connection_register_object(connection, path.c_str(), session_info->interfaces[0],
                                                         &kSessionVtable, nullptr, nullptr, nullptr);
    }
    g_variant_unref(vardict);
    return;
  }
  if (std::strcmp(method, "SelectSources") == 0) {
    GVariant* vardict = g_variant_get_child_value(parameters, 1);
    guint32 types = 0;
    gboolean multiple = FALSE;
    guint32 cursor = 0;
    guint32 persist = 0;
    const gchar* token = nullptr;
    g_variant_lookup(vardict, "types", "u", &types);
    g_variant_lookup(vardict, "multiple", "b", &multiple);
    g_variant_lookup(vardict, "cursor_mode", "u", &cursor);
    g_variant_lookup(vardict, "persist_mode", "u", &persist);
    g_variant_lookup(vardict, "restore_token", "&s", &token);
    auto kept = grants();
    const bool known = token != nullptr && kept.erase(token) > 0;
    if (known) store_grants(kept);  // a grant serves once
    say("SelectSources types=" + std::to_string(types) + " multiple=" + std::to_string(multiple) +
        " cursor_mode=" + std::to_string(cursor) + " persist_mode=" + std::to_string(persist) +
        " restore_token=" + (token == nullptr ? "none" : known ? "granted" : "unknown"));
    session_granted = known;
    session_persists = persist == 2;
    if (token != nullptr && options.refuse_grants) {
      const std::string path = request_path(sender, option_string(vardict, "handle_token").c_str());
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", path.c_str()));
      respond(connection, sender, path, 2, empty_results());
      g_variant_unref(vardict);
      return;
    }
    answer_request(connection, sender, method, vardict, invocation, empty_results());
    g_variant_unref(vardict);
    return;
  }
  if (std::strcmp(method, "Start") == 0) {
    const gchar* parent = "";
    g_variant_get_child(parameters, 1, "&s", &parent);
    say(std::string("Start parent_window=") + parent);
    if (!session_granted) say("Dialog");
    GVariant* vardict = g_variant_get_child_value(parameters, 2);
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE_VARDICT);
    if (options.width > 0)
      g_variant_builder_add(&props, "{sv}", "size", g_variant_new("(ii)", options.width, options.height));
    g_variant_builder_add(&props, "{sv}", "position", g_variant_new("(ii)", 0, 0));
    g_variant_builder_add(&props, "{sv}", "source_type", g_variant_new_uint32(1));
    GVariantBuilder streams;
    g_variant_builder_init(&streams, G_VARIANT_TYPE("a(ua{sv})"));
    g_variant_builder_add(&streams, "(ua{sv})", options.node, &props);
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&results, "{sv}", "streams", g_variant_builder_end(&streams));
    const auto refusing = options.behaviour.find(method);
    if (session_persists && refusing == options.behaviour.end()) {
      const std::string grant = "grant-" + std::to_string(getpid()) + "-" + std::to_string(++grants_given);
      auto kept = grants();
      kept.insert(grant);
      store_grants(kept);
      g_variant_builder_add(&results, "{sv}", "restore_token", g_variant_new_string(grant.c_str()));
    }
    const bool started = answer_request(connection, sender, method, vardict, invocation, g_variant_builder_end(&results));
    if (started) started_on = connection;
    if (started && options.close_after_ms >= 0) {
      g_timeout_add(guint(options.close_after_ms), [](gpointer data) -> gboolean {
        say("Closed");
        close_session(static_cast<GDBusConnection*>(data), true);
        return G_SOURCE_REMOVE;
      }, connection);
    }
    g_variant_unref(vardict);
    return;
  }
  if (std::strcmp(method, "OpenPipeWireRemote") == 0) {
    say("OpenPipeWireRemote");
    auto it = options.behaviour.find(method);
    if (it != options.behaviour.end() && it->second == "silent") {
      g_object_ref(invocation);  // kept unanswered
      return;
    }
    if (it != options.behaviour.end()) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotAllowed",
                                                 "Not allowed to open a PipeWire remote");
      return;
    }
    int fd = pipewire_remote();
    if (fd < 0) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.Failed",
                                                 "PipeWire is not running");
      return;
    }
    GUnixFDList* fds = g_unix_fd_list_new_from_array(&fd, 1);  // takes the descriptor
    g_dbus_method_invocation_return_value_with_unix_fd_list(invocation, g_variant_new("(h)", 0), fds);
    g_object_unref(fds);
  }
}

GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**, gpointer) {
  if (std::strcmp(name, "AvailableSourceTypes") == 0) return g_variant_new_uint32(options.monitors ? 3 : 2);
  if (std::strcmp(name, "AvailableCursorModes") == 0) return g_variant_new_uint32(3);
  return g_variant_new_uint32(4);
}

const GDBusInterfaceVTable kVtable{on_call, on_get, nullptr, {}};

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--node") options.node = guint32(std::stoul(next()));
    else if (a == "--size") std::sscanf(next().c_str(), "%dx%d", &options.width, &options.height);
    else if (a == "--pipewire") options.pipewire = next();
    else if (a == "--refuse") options.behaviour[next()] = "refuse";
    else if (a == "--cancel") options.behaviour[next()] = "cancel";
    else if (a == "--silent") options.behaviour[next()] = "silent";
    else if (a == "--impostor") options.behaviour[next()] = "impostor";
    else if (a == "--no-monitors") options.monitors = false;
    else if (a == "--close-after") options.close_after_ms = std::stoi(next());
    else if (a == "--refuse-grants") options.refuse_grants = true;
    else if (a == "--keep-grants") options.grants_file = next();
  }
  portal_info = g_dbus_node_info_new_for_xml(kXml, nullptr);
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  impostor = g_dbus_connection_new_for_address_sync(
      address, GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  g_free(address);
  session_info = g_dbus_node_info_new_for_xml(kSessionXml, nullptr);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_unix_signal_add(SIGUSR1, [](gpointer) -> gboolean {
    if (started_on && session_object != 0) {
      say("Closed");
      close_session(started_on, true);
    }
    return G_SOURCE_CONTINUE;
  }, nullptr);
  g_bus_own_name(
      G_BUS_TYPE_SESSION, "org.freedesktop.portal.Desktop", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection* connection, const gchar*, gpointer) {
        g_dbus_connection_register_object(connection, "/org/freedesktop/portal/desktop", portal_info->interfaces[0],
                                          &kVtable, nullptr, nullptr, nullptr);
      },
      [](GDBusConnection*, const gchar*, gpointer) { say("ready"); },
      [](GDBusConnection*, const gchar*, gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); }, loop,
      nullptr);
  g_main_loop_run(loop);
  return 1;
}
