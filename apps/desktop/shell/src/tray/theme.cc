// The portal's colour scheme, read once and followed through SettingChanged.
#include "tray/theme.h"

#include <gio/gio.h>

namespace ovist_desktop::tray {

namespace {

// Reads the desktop's colour preference over the session bus and keeps one flag, light or dark, in
// step with it. The constructor asks the portal once and then subscribes to its change signal.
// Both paths unbox the answer with `color_scheme`, but only the signal goes through
// `set_from_portal`, which calls back when the flag flips. If the bus or the portal can't be
// reached, the flag stays dark.
constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";

}  // namespace

unsigned color_scheme(GVariant* value) {
  // Each unboxing hands back a reference of its own, given up once the next level is taken.
  GVariant* v = value ? g_variant_ref(value) : nullptr;
  // A uint32 2 boxed twice takes two passes: each takes the inner value, then drops the outer one.
  while (v && g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(v);
    g_variant_unref(v);
    v = inner;
  }
  const unsigned scheme = v && g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32) ? g_variant_get_uint32(v) : 0;
  if (v) g_variant_unref(v);
  return scheme;
}

PanelTheme::PanelTheme(std::function<void()> changed) : changed_(std::move(changed)) {
  auto* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  bus_ = bus;
  if (!bus) return;
  // Blocks for at most 500 ms and doesn't start a portal that isn't running. A failed call gives a
  // null reply, which leaves `light_` false.
  GVariant* reply = g_dbus_connection_call_sync(bus, kPortal, kPath, kSettings, "Read", g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"),
                                                G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 500, nullptr, nullptr);
  if (reply) {
    GVariant* inner = nullptr;
    g_variant_get(reply, "(v)", &inner);
    light_ = color_scheme(inner) == 2;
    g_variant_unref(inner);
    g_variant_unref(reply);
  }
  subscription_ = g_dbus_connection_signal_subscribe(
      bus, kPortal, kSettings, "SettingChanged", kPath, "org.freedesktop.appearance", G_DBUS_SIGNAL_FLAGS_NONE,
      +[](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params, gpointer self) {
        const char* ns = nullptr;
        const char* key = nullptr;
        GVariant* value = nullptr;
        // "&s" lends strings that belong to `params`, while "v" hands over a new reference, so
        // only `value` is released.
        g_variant_get(params, "(&s&sv)", &ns, &key, &value);
        if (g_strcmp0(key, "color-scheme") == 0) static_cast<PanelTheme*>(self)->set_from_portal(color_scheme(value));
        if (value) g_variant_unref(value);
      },
      this, nullptr);
}

PanelTheme::~PanelTheme() {
  if (!bus_) return;
  // Unsubscribing comes first because the handler holds a bare `this` and the call needs the
  // connection.
  if (subscription_) g_dbus_connection_signal_unsubscribe(static_cast<GDBusConnection*>(bus_), subscription_);
  g_object_unref(bus_);
}

void PanelTheme::set_from_portal(unsigned value) {
  const bool light = value == 2;
  // A move from 0 to 1 is dark both times, so it calls nothing.
  if (light == light_) return;
  light_ = light;
  if (changed_) changed_();
}

}  // namespace ovist_desktop::tray
