// The screen cast portal client over GDBus: a private connection to the session bus whose
// signals arrive on a main context of its own, the portal's Request/Response pattern with a
// deadline on every call and answer, and the session's Closed signal.
#include "capture/platform/portal.h"

#include <fmt/format.h>

#include "runtime/log.h"
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <random>

namespace ovist_capture::platform {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kScreenCast = "org.freedesktop.portal.ScreenCast";
constexpr const char* kRequest = "org.freedesktop.portal.Request";
constexpr const char* kSession = "org.freedesktop.portal.Session";
constexpr guint32 kSourceMonitor = 1;
constexpr guint32 kCursorHidden = 1;
constexpr guint32 kCursorEmbedded = 2;
// Kept until the user revokes it.
constexpr guint32 kPersistUntilRevoked = 2;
// The interface version from which SelectSources takes persist_mode and restore_token.
constexpr guint32 kPersistVersion = 4;
constexpr const char* kLogTarget = "ovist_capture::pipeline";
// What a close or a cancelled connect may still take when the portal is gone.
constexpr std::chrono::milliseconds kSettle{1000};

std::string duration_text(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return fmt::format("{}s", d.count() / 1000);
  return fmt::format("{}ms", d.count());
}

// Borrows the error; the caller still frees it. Stripping removes the prefix in which GDBus
// carries the remote error's D-Bus name, leaving the service's own words.
std::string error_text(GError* error) {
  if (error == nullptr) return "unknown error";
  if (g_dbus_error_is_remote_error(error)) g_dbus_error_strip_remote_error(error);
  return error->message;
}

// The time left, held between 1 ms and 2^30 ms. GDBus reads -1 as its default timeout and accepts
// no other negative value, so a passed deadline must not come through as one; the upper bound
// keeps the value within int.
int timeout_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return int(std::clamp<long long>(left, 1, 1 << 30));
}

// Runs `ctx` until `done` or `deadline`, looking at the clock at least every 20 ms.
bool pump_until(GMainContext* ctx, Clock::time_point deadline, const std::function<bool()>& done) {
  // A blocking iteration returns only when some source fires. Without this tick a silent bus would
  // hold the loop past the deadline.
  GSource* tick = g_timeout_source_new(20);
  g_source_set_callback(tick, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
  g_source_attach(tick, ctx);
  while (!done() && Clock::now() < deadline) g_main_context_iteration(ctx, TRUE);
  g_source_destroy(tick);
  g_source_unref(tick);
  return done();
}

// Makes `ctx` the thread's default for as long as the object lives, so that signal
// subscriptions and the connection's own signals are dispatched there.
class ThreadDefault {
 public:
  // Push and pop must pair on the same thread in nested order, and the context must outlive this
  // object, which only borrows it.
  explicit ThreadDefault(GMainContext* ctx) : ctx_(ctx) { g_main_context_push_thread_default(ctx_); }
  ~ThreadDefault() { g_main_context_pop_thread_default(ctx_); }
  ThreadDefault(const ThreadDefault&) = delete;
  ThreadDefault& operator=(const ThreadDefault&) = delete;

 private:
  GMainContext* ctx_;
};

// Filled by the connect callback. It lives on the heap because the callback can run after
// connect_session_bus has given up and returned.
struct ConnectSlot {
  bool done = false;
  GDBusConnection* connection = nullptr;
  GError* error = nullptr;
};

// A private connection to the session bus, made on `ctx` (the caller made it the thread
// default) within the deadline.
std::expected<GDBusConnection*, std::string> connect_session_bus(GMainContext* ctx, Clock::time_point deadline) {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (address == nullptr) {
    auto text = fmt::format("connecting to the session bus: {}", error_text(error));
    g_clear_error(&error);
    return std::unexpected(text);
  }
  auto* slot = new ConnectSlot;
  GCancellable* cancel = g_cancellable_new();
  // The message bus flag makes GDBus say Hello to the bus, which assigns the unique name that
  // request_path needs. The callback is delivered to the context that is thread default at this
  // moment, so that must be the ctx pumped below.
  g_dbus_connection_new_for_address(
      address,
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, cancel,
      [](GObject*, GAsyncResult* result, gpointer data) {
        auto* s = static_cast<ConnectSlot*>(data);
        s->connection = g_dbus_connection_new_for_address_finish(result, &s->error);
        s->done = true;
      },
      slot);
  g_free(address);
  if (!pump_until(ctx, deadline, [&] { return slot->done; })) {
    g_cancellable_cancel(cancel);
    // The callback owns the slot once it runs; wait for it so nothing lands on a dead context.
    if (!pump_until(ctx, Clock::now() + kSettle, [&] { return slot->done; })) {
      g_object_unref(cancel);
      return std::unexpected(std::string("connecting to the session bus: no answer"));
    }
  }
  g_object_unref(cancel);
  // From here the callback has run, so the slot can be freed. A connection that completed in spite
  // of the cancel is still returned as a success.
  std::unique_ptr<ConnectSlot> owned(slot);
  if (owned->connection == nullptr) {
    auto text = fmt::format("connecting to the session bus: {}", error_text(owned->error));
    g_clear_error(&owned->error);
    return std::unexpected(text);
  }
  // With exit-on-close set, GDBus would end the whole process when the bus goes away; an open
  // session reports the loss through State::closed instead.
  g_dbus_connection_set_exit_on_close(owned->connection, FALSE);
  return owned->connection;
}

// A property of the ScreenCast interface; none when it cannot be read in time.
std::optional<guint32> screencast_property(GDBusConnection* connection, const char* destination, const char* name,
                                           Clock::time_point deadline) {
  GVariant* reply = g_dbus_connection_call_sync(connection, destination, kPortalPath,
                                                "org.freedesktop.DBus.Properties", "Get",
                                                g_variant_new("(ss)", kScreenCast, name), G_VARIANT_TYPE("(v)"),
                                                G_DBUS_CALL_FLAGS_NONE, timeout_ms(deadline), nullptr, nullptr);
  if (reply == nullptr) return std::nullopt;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  std::optional<guint32> out;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) out = g_variant_get_uint32(value);
  g_variant_unref(value);
  g_variant_unref(reply);
  return out;
}

// The counter keeps tokens apart within the process, and the random part between processes. Only
// letters, digits and underscores appear, as in "halvane_0_48213", because the token becomes an
// element of a D-Bus object path, which allows nothing else.
std::string new_token() {
  static std::atomic<unsigned> counter{0};
  std::random_device device;
  return fmt::format("halvane_{}_{}", counter.fetch_add(1), device() & 0xffffff);
}

// What on_response leaves for request: code and results count only once got is true. A non-null
// results is a reference that request must hand on or release.
struct Answer {
  bool got = false;
  guint32 code = 2;
  GVariant* results = nullptr;
};

// Why a portal call failed: the text for the user, and whether the portal itself answered with a
// refusal (neither the user's cancel nor silence), after which a kept grant is dropped.
struct Failure {
  std::string text;
  bool refused = false;
  // The grant a Start gave before a later step failed.
  std::optional<std::string> grant;
};

template <class T>
using Outcome = std::expected<T, Failure>;

std::unexpected<Failure> failed(std::string text, bool refused = false) {
  return std::unexpected(Failure{std::move(text), refused, std::nullopt});
}

// Keeps the first well-formed Response and ignores later ones, so results is written once and no
// reference is lost. The '@' in the format takes the dictionary as a GVariant with a reference of
// its own, which outlives parameters.
void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                 gpointer data) {
  auto* answer = static_cast<Answer*>(data);
  if (answer->got || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
  g_variant_get(parameters, "(u@a{sv})", &answer->code, &answer->results);
  answer->got = true;
}

}  // namespace

struct PortalScreenCast::State {
  // Signals are queued here and reach the handlers only while someone iterates the context:
  // request does so while it waits, PortalScreenCast::closed afterwards.
  GMainContext* ctx = g_main_context_new();
  GDBusConnection* connection = nullptr;
  // The unique name of the portal's owner: calls go there and only its signals count (another
  // client on the bus may send us a Response of its own).
  std::string portal;
  // Empty until CreateSession succeeds, which tells the destructor that there is no session to
  // close.
  std::string session_path;
  guint32 version = 0;
  PortalStream stream;
  std::string restore_token;
  // Owned here and closed by the destructor; -1 until open_remote succeeds.
  int fd = -1;
  // Set by three handlers: the session's Closed signal, the loss of the portal's owner and the end
  // of the connection. Nothing sets it back to false.
  std::atomic<bool> closed{false};
  guint closed_subscription = 0;
  guint owner_subscription = 0;
  gulong connection_closed = 0;

  State() = default;
  // The handlers hold this as their user data, so the object must keep its address; a move of
  // PortalScreenCast moves only the pointer to it.
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  // The handlers go first, since they point at this object and closing the connection emits its
  // closed signal. Next come the session's Close and the connection, then the PipeWire descriptor,
  // and last the context, on which work may still be pending.
  ~State() {
    if (connection != nullptr) {
      if (closed_subscription != 0) g_dbus_connection_signal_unsubscribe(connection, closed_subscription);
      if (owner_subscription != 0) g_dbus_connection_signal_unsubscribe(connection, owner_subscription);
      if (connection_closed != 0) g_signal_handler_disconnect(connection, connection_closed);
      if (!session_path.empty() && !closed.load()) {
        // No reply is awaited: the stream ends with the session either way.
        g_dbus_connection_call(connection, portal.c_str(), session_path.c_str(), kSession, "Close", nullptr, nullptr,
                               G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
        // Flushing gets the Close message written before the connection is shut.
        g_dbus_connection_flush_sync(connection, nullptr, nullptr);
      }
      g_dbus_connection_close_sync(connection, nullptr, nullptr);
      g_object_unref(connection);
    }
    if (fd >= 0) ::close(fd);
    // Let what the connection left on the context run down before it goes.
    while (g_main_context_iteration(ctx, FALSE)) {
    }
    g_main_context_unref(ctx);
  }

  // The path the portal is expected to give the request, built from this connection's unique name
  // and the token. With sender ":1.42" and token "t" it is
  // "/org/freedesktop/portal/desktop/request/1_42/t": the colon goes and dots become underscores,
  // as an object path allows neither.
  std::string request_path(const std::string& token) const {
    std::string sender = g_dbus_connection_get_unique_name(connection);
    if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
    for (char& c : sender) {
      if (c == '.') c = '_';
    }
    return fmt::format("{}/request/{}/{}", kPortalPath, sender, token);
  }

  // One portal method that answers through a Request: subscribes to the request's Response
  // before calling, then waits for it. The results are the caller's to unref.
  Outcome<GVariant*> request(const char* method, const std::function<GVariant*(const char*)>& params,
                             std::chrono::milliseconds limit) {
    // One deadline covers the call and the wait for the Response, so a slow reply leaves less time
    // for the user's answer.
    const auto deadline = Clock::now() + limit;
    const std::string token = new_token();
    std::string path = request_path(token);
    Answer answer;
    guint subscription = g_dbus_connection_signal_subscribe(connection, portal.c_str(), kRequest, "Response",
                                                            path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                            on_response, &answer, nullptr);
    // Every exit after the subscription goes through here, because answer is on the stack and
    // on_response must not reach it later. Results are released on failure; on success the
    // reference passes to the caller.
    auto finish = [&](Outcome<GVariant*> out) {
      g_dbus_connection_signal_unsubscribe(connection, subscription);
      if (!out && answer.results) g_variant_unref(answer.results);
      return out;
    };
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(connection, portal.c_str(), kPortalPath, kScreenCast, method,
                                                  params(token.c_str()), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE,
                                                  timeout_ms(deadline), nullptr, &error);
    if (reply == nullptr) {
      // A timeout and an error sent back for the call differ only in their text; neither marks the
      // failure as refused, so open does not retry after them.
      const bool timed_out = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
      auto text = timed_out ? fmt::format("the screen cast portal did not answer {} within {}", method,
                                          duration_text(limit))
                            : fmt::format("the screen cast portal refused {}: {}", method, error_text(error));
      g_clear_error(&error);
      return finish(failed(text));
    }
    const gchar* handle = nullptr;
    g_variant_get(reply, "(&o)", &handle);
    if (path != handle && !answer.got) {
      // An older portal picks its own request path.
      g_dbus_connection_signal_unsubscribe(connection, subscription);
      path = handle;
      subscription = g_dbus_connection_signal_subscribe(connection, portal.c_str(), kRequest, "Response",
                                                        path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_response,
                                                        &answer, nullptr);
    }
    g_variant_unref(reply);
    if (!pump_until(ctx, deadline, [&] { return answer.got; })) {
      // Asks the portal to withdraw the request, so that a dialog does not stay open after the
      // wait is over. No reply is awaited.
      g_dbus_connection_call(connection, portal.c_str(), path.c_str(), kRequest, "Close", nullptr, nullptr,
                             G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
      return finish(failed(fmt::format("the screen cast portal did not answer {} within {}", method, duration_text(limit))));
    }
    // Response code 0 is success, 1 the user's cancel, and any other an end for some other reason.
    // Only the last is marked refused, which lets open ask again without the grant; a cancel must
    // not bring up a second dialog.
    if (answer.code == 1) return finish(failed(fmt::format("the screen cast portal refused {}: cancelled by the user", method)));
    if (answer.code != 0) return finish(failed(fmt::format("the screen cast portal refused {}", method), true));
    return finish(answer.results);
  }

  // Learns who owns the portal's name, starting the portal when nobody does yet.
  std::expected<void, std::string> find_portal(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    auto bus_call = [&](const char* method, GVariant* params, const char* reply_type, GError** error) {
      return g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                         "org.freedesktop.DBus", method, params, G_VARIANT_TYPE(reply_type),
                                         G_DBUS_CALL_FLAGS_NONE, timeout_ms(deadline), nullptr, error);
    };
    GError* error = nullptr;
    // No error is collected: a missing owner is normal here and leads to the start below. error
    // must also still be null when it is handed to the next call.
    GVariant* reply = bus_call("GetNameOwner", g_variant_new("(s)", kPortalBusName), "(s)", nullptr);
    if (reply == nullptr) {
      GVariant* started = bus_call("StartServiceByName", g_variant_new("(su)", kPortalBusName, 0u), "(u)", &error);
      if (started != nullptr) {
        g_variant_unref(started);
        reply = bus_call("GetNameOwner", g_variant_new("(s)", kPortalBusName), "(s)", &error);
      }
    }
    if (reply == nullptr) {
      auto text = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)
                      ? fmt::format("the screen cast portal did not start within {}", duration_text(limit))
                      : fmt::format("no screen cast portal on the session bus: {}", error_text(error));
      g_clear_error(&error);
      return std::unexpected(text);
    }
    const gchar* owner = nullptr;
    g_variant_get(reply, "(&s)", &owner);
    portal = owner;
    g_variant_unref(reply);
    // A portal that goes away takes its sessions with it.
    owner_subscription = g_dbus_connection_signal_subscribe(
        connection, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
        portal.c_str(), G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer data) {
          static_cast<State*>(data)->closed.store(true);
        },
        this, nullptr);
    return {};
  }

  Outcome<void> create_session(std::chrono::milliseconds limit) {
    const std::string session_token = new_token();
    auto results = request(
        "CreateSession",
        [&](const char* token) {
          GVariantBuilder options;
          g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
          g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token));
          g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(session_token.c_str()));
          return g_variant_new("(a{sv})", &options);
        },
        limit);
    if (!results) return std::unexpected(results.error());
    const gchar* handle = nullptr;
    // The handle is accepted as a plain string or as an object path. A string must form a valid
    // path, since later calls use it as one. It is copied into session_path before the results
    // that hold it are released.
    if (g_variant_lookup(*results, "session_handle", "&s", &handle) && g_variant_is_object_path(handle))
      session_path = handle;
    else if (g_variant_lookup(*results, "session_handle", "&o", &handle))
      session_path = handle;
    g_variant_unref(*results);
    if (session_path.empty()) return failed("the screen cast portal gave no session");
    closed_subscription = g_dbus_connection_signal_subscribe(
        connection, portal.c_str(), kSession, "Closed", session_path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer data) {
          static_cast<State*>(data)->closed.store(true);
        },
        this, nullptr);
    return {};
  }

  Outcome<void> select_sources(const PortalOptions& options) {
    // Both properties may be missing. Without the cursor modes, or with the wanted one not among
    // them, cursor_mode is left out; an unread version counts as 0, which turns persistence off.
    // Each read has a call_deadline of its own.
    const auto cursor_modes = screencast_property(connection, portal.c_str(), "AvailableCursorModes",
                                                  Clock::now() + options.call_deadline);
    version = screencast_property(connection, portal.c_str(), "version", Clock::now() + options.call_deadline).value_or(0);
    const guint32 wanted = options.show_cursor ? kCursorEmbedded : kCursorHidden;
    const bool persists = version >= kPersistVersion;
    auto results = request(
        "SelectSources",
        [&](const char* token) {
          GVariantBuilder o;
          g_variant_builder_init(&o, G_VARIANT_TYPE_VARDICT);
          g_variant_builder_add(&o, "{sv}", "handle_token", g_variant_new_string(token));
          g_variant_builder_add(&o, "{sv}", "types", g_variant_new_uint32(kSourceMonitor));
          g_variant_builder_add(&o, "{sv}", "multiple", g_variant_new_boolean(FALSE));
          if (cursor_modes && (*cursor_modes & wanted)) g_variant_builder_add(&o, "{sv}", "cursor_mode",
                                                                              g_variant_new_uint32(wanted));
          if (persists) {
            g_variant_builder_add(&o, "{sv}", "persist_mode", g_variant_new_uint32(kPersistUntilRevoked));
            if (!options.restore_token.empty())
              g_variant_builder_add(&o, "{sv}", "restore_token", g_variant_new_string(options.restore_token.c_str()));
          }
          return g_variant_new("(oa{sv})", session_path.c_str(), &o);
        },
        options.ask_deadline);
    if (!results) return std::unexpected(results.error());
    g_variant_unref(*results);
    return {};
  }

  // The wait can include the user's choice in a dialog, hence ask_deadline and not call_deadline.
  Outcome<void> start(const PortalOptions& options) {
    auto results = request(
        "Start",
        [&](const char* token) {
          GVariantBuilder o;
          g_variant_builder_init(&o, G_VARIANT_TYPE_VARDICT);
          g_variant_builder_add(&o, "{sv}", "handle_token", g_variant_new_string(token));
          return g_variant_new("(osa{sv})", session_path.c_str(), options.parent_window.c_str(), &o);
        },
        options.ask_deadline);
    if (!results) return std::unexpected(results.error());
    // The lookup returns a reference of its own, so streams stays valid after the results are
    // released; the borrowed token does not, and is copied first.
    GVariant* streams = g_variant_lookup_value(*results, "streams", G_VARIANT_TYPE("a(ua{sv})"));
    const gchar* token = nullptr;
    if (g_variant_lookup(*results, "restore_token", "&s", &token) && token != nullptr) restore_token = token;
    g_variant_unref(*results);
    if (streams == nullptr || g_variant_n_children(streams) == 0) {
      if (streams) g_variant_unref(streams);
      return failed("the screen cast portal shared no stream");
    }
    GVariant* props = nullptr;
    g_variant_get_child(streams, 0, "(u@a{sv})", &stream.node_id, &props);
    gint32 w = 0;
    gint32 h = 0;
    // The size is optional. Without a positive one, width and height keep the values stream
    // started with.
    if (g_variant_lookup(props, "size", "(ii)", &w, &h) && w > 0 && h > 0) {
      stream.width = w;
      stream.height = h;
    }
    g_variant_unref(props);
    g_variant_unref(streams);
    return {};
  }

  // D-Bus carries descriptors beside the message: the reply holds only an index into the list that
  // comes with it, hence the range check before the descriptor is taken.
  Outcome<void> open_remote(std::chrono::milliseconds limit) {
    GVariantBuilder o;
    g_variant_builder_init(&o, G_VARIANT_TYPE_VARDICT);
    GUnixFDList* fds = nullptr;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        connection, portal.c_str(), kPortalPath, kScreenCast, "OpenPipeWireRemote",
        g_variant_new("(oa{sv})", session_path.c_str(), &o), G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE,
        int(limit.count()), nullptr, &fds, nullptr, &error);
    if (reply == nullptr) {
      auto text = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)
                      ? fmt::format("the screen cast portal did not answer OpenPipeWireRemote within {}",
                                    duration_text(limit))
                      : fmt::format("the screen cast portal refused OpenPipeWireRemote: {}", error_text(error));
      g_clear_error(&error);
      return failed(text);
    }
    gint32 index = -1;
    g_variant_get(reply, "(h)", &index);
    g_variant_unref(reply);
    if (fds != nullptr) {
      // The list hands out a duplicate, so fd is this object's own and survives the unref, which
      // closes the descriptors the list holds.
      if (index >= 0 && index < g_unix_fd_list_get_length(fds)) fd = g_unix_fd_list_get(fds, index, nullptr);
      g_object_unref(fds);
    }
    if (fd < 0) return failed("the screen cast portal gave no PipeWire remote");
    return {};
  }
};

// Makes a connection just for the question and opens no session. The call goes to the well-known
// name, so the bus may start the portal to answer it. One deadline covers connecting and reading;
// a failure in either, or a portal that cannot share monitors, gives false.
bool screencast_portal_available(std::chrono::milliseconds deadline) {
  const auto until = Clock::now() + deadline;
  GMainContext* ctx = g_main_context_new();
  bool available = false;
  {
    ThreadDefault current(ctx);
    auto connection = connect_session_bus(ctx, until);
    if (connection) {
      auto types = screencast_property(*connection, kPortalBusName, "AvailableSourceTypes", until);
      available = types && (*types & kSourceMonitor);
      g_dbus_connection_close_sync(*connection, nullptr, nullptr);
      g_object_unref(*connection);
    }
    while (g_main_context_iteration(ctx, FALSE)) {
    }
  }
  g_main_context_unref(ctx);
  return available;
}

namespace {

// One session from CreateSession to OpenPipeWireRemote. A failure after Start carries Start's
// grant.
Outcome<std::unique_ptr<PortalScreenCast::State>> open_session(const PortalOptions& options) {
  // state is declared before current so that it is destroyed after it: the context is no longer
  // the thread default when State releases it. On an early return State's destructor also undoes
  // the steps done so far.
  auto state = std::make_unique<PortalScreenCast::State>();
  ThreadDefault current(state->ctx);
  auto connection = connect_session_bus(state->ctx, Clock::now() + options.call_deadline);
  if (!connection) return failed(connection.error());
  state->connection = *connection;
  state->connection_closed = g_signal_connect(
      state->connection, "closed",
      G_CALLBACK(+[](GDBusConnection*, gboolean, GError*, gpointer data) {
        static_cast<PortalScreenCast::State*>(data)->closed.store(true);
      }),
      state.get());
  // The order is fixed: find_portal supplies the destination of the later calls, create_session
  // the path that SelectSources, Start and OpenPipeWireRemote name, and the portal wants sources
  // selected before Start.
  if (auto ok = state->find_portal(options.call_deadline); !ok) return failed(ok.error());
  if (auto ok = state->create_session(options.call_deadline); !ok) return std::unexpected(ok.error());
  if (auto ok = state->select_sources(options); !ok) return std::unexpected(ok.error());
  if (auto ok = state->start(options); !ok) return std::unexpected(ok.error());
  if (auto ok = state->open_remote(options.call_deadline); !ok) {
    auto failure = ok.error();
    // A restore token is good for one use, so the new one must reach the caller even though the
    // session failed; otherwise the next open would send a spent one.
    failure.grant = state->restore_token;
    return std::unexpected(std::move(failure));
  }
  return state;
}

}  // namespace

std::expected<PortalScreenCast, PortalOpenError> PortalScreenCast::open(const PortalOptions& options) {
  auto opened = open_session(options);
  bool grant_refused = false;
  if (!opened && opened.error().refused && !options.restore_token.empty()) {
    // A grant the portal no longer honours: the user is asked as at the first time, and the
    // grant is not sent again whatever the answer.
    OVIST_LOG_INFO(kLogTarget, "the screen cast portal refused the kept grant; asking again",
                   {"error", opened.error().text});
    grant_refused = true;
    PortalOptions asking = options;
    asking.restore_token.clear();
    opened = open_session(asking);
  }
  if (!opened) {
    auto& failure = opened.error();
    // An empty grant differs from none: it reports that the kept grant was refused and no new one
    // came. A grant from the second attempt's Start takes precedence.
    if (!failure.grant && grant_refused) failure.grant = std::string();
    return std::unexpected(PortalOpenError{std::move(failure.text), std::move(failure.grant)});
  }
  return PortalScreenCast(std::move(*opened));
}

PortalScreenCast::PortalScreenCast(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defaulted here, where State is complete, as unique_ptr needs in order to delete it. A moved-from
// object has no state, and the accessors below dereference it, so only destruction or assignment
// may follow a move.
PortalScreenCast::PortalScreenCast(PortalScreenCast&&) noexcept = default;
PortalScreenCast& PortalScreenCast::operator=(PortalScreenCast&&) noexcept = default;
PortalScreenCast::~PortalScreenCast() = default;

const PortalStream& PortalScreenCast::stream() const { return state_->stream; }
const std::string& PortalScreenCast::restore_token() const { return state_->restore_token; }
// The descriptor stays owned by State and is closed with it.
int PortalScreenCast::pipewire_fd() const { return state_->fd; }

// Apart from the destructor, nothing here pumps the context once open has returned, so the closing
// signals are noticed only through this call. It handles what is pending and does not wait.
bool PortalScreenCast::closed() {
  while (g_main_context_iteration(state_->ctx, FALSE)) {
  }
  return state_->closed.load();
}

}  // namespace ovist_capture::platform
