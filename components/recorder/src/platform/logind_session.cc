// logind's LockedHint through GDBus, each step within the deadline.
#include "logind_session.h"

#include "deadline_watchdog.h"

namespace ovist_recorder::platform {
namespace {

constexpr auto kRetryPause = std::chrono::seconds(30);

}  // namespace

LogindSession::~LogindSession() { drop(); }

void LogindSession::drop() {
  if (!bus_) return;
  g_dbus_connection_close(bus_, nullptr, nullptr, nullptr);  // nothing to wait for
  g_object_unref(bus_);
  bus_ = nullptr;
}

bool LogindSession::connect() {
  GCall call;
  DeadlineWatchdog dog(call.cancellable, deadline_);
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, call.cancellable, &call.error);
  if (!address) return false;
  bus_ = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, call.cancellable, &call.error);
  g_free(address);
  if (bus_) g_dbus_connection_set_exit_on_close(bus_, FALSE);
  return bus_ != nullptr;
}

std::optional<bool> LogindSession::locked() {
  const auto now = std::chrono::steady_clock::now();
  if (now < retry_at_) return std::nullopt;
  if (!bus_ && !connect()) {
    retry_at_ = now + kRetryPause;
    return std::nullopt;
  }
  GCall call;
  GVariant* reply = g_dbus_connection_call_sync(
      bus_, "org.freedesktop.login1", "/org/freedesktop/login1/session/auto", "org.freedesktop.DBus.Properties",
      "Get", g_variant_new("(ss)", "org.freedesktop.login1.Session", "LockedHint"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, static_cast<gint>(deadline_.count()), nullptr, &call.error);
  if (!reply) {
    if (g_dbus_connection_is_closed(bus_)) drop();
    retry_at_ = now + kRetryPause;
    return std::nullopt;
  }
  std::optional<bool> out;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) out = g_variant_get_boolean(value) != FALSE;
  if (value) g_variant_unref(value);
  g_variant_unref(reply);
  return out;
}

}  // namespace ovist_recorder::platform
