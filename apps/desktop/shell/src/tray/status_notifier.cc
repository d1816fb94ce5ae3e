// The StatusNotifierItem interface over GDBus.
#include "tray/status_notifier.h"

#include <gio/gio.h>
#include <unistd.h>

namespace ovist_desktop::tray {

namespace {

// Publishes the tray icon on the session bus and answers the panel that shows it. This XML
// declares the interface; GDBus routes calls to on_method and reads to on_get, which pass them to
// call and property on the StatusNotifierItem. The setters store new contents and then emit a
// signal that tells the panel to read again. The constructor exports the object, claims a bus name
// and watches for the watcher service, with which the item registers whenever it appears.
constexpr const char* kXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

GDBusNodeInfo* node_info() {
  // Parsed once, on first use, and kept for the life of the process.
  static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
  return info;
}

void on_method(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* params,
               GDBusMethodInvocation* invocation, gpointer self) {
  int x = 0, y = 0;
  // Scroll carries an integer and a string, so the type is checked before unpacking; for such
  // calls x and y stay 0.
  if (g_variant_is_of_type(params, G_VARIANT_TYPE("(ii)"))) g_variant_get(params, "(ii)", &x, &y);
  static_cast<StatusNotifierItem*>(self)->call(method, x, y);
  // Every method gets an empty reply, including those that call ignores, so the sender isn't left
  // waiting.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_get(GDBusConnection*, const char*, const char*, const char*, const char* name, GError**, gpointer self) {
  return static_cast<GVariant*>(static_cast<StatusNotifierItem*>(self)->property(name));
}

// The setter is null because the XML declares every property read-only.
const GDBusInterfaceVTable kVTable = {on_method, on_get, nullptr, {nullptr}};

// An empty array has no element to take its type from, so the type is given outright.
GVariant* empty_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

}  // namespace

StatusNotifierItem::StatusNotifierItem(Handlers handlers) : handlers_(std::move(handlers)) {
  // The process id keeps names apart between running copies: process 4242 gets
  // org.kde.StatusNotifierItem-4242-1.
  name_ = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
  bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus_) return;  // no session bus: no tray, and that is no failure
  // The object is exported before the name is claimed, so whoever finds the name finds the object
  // too. GDBus keeps the bare this pointer, so the item must stay at one address until the
  // destructor unregisters it.
  object_ = g_dbus_connection_register_object(bus_, "/StatusNotifierItem", node_info()->interfaces[0], &kVTable, this, nullptr, nullptr);
  owner_ = g_bus_own_name_on_connection(bus_, name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr, nullptr, nullptr);
  // The callback runs if the watcher is already there, and again after it restarts, so the icon
  // comes back with a new panel. It arrives through the main loop, not inside this constructor.
  watch_ = g_bus_watch_name_on_connection(
      bus_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_WATCHER_FLAGS_NONE,
      +[](GDBusConnection*, const char*, const char*, gpointer self) { static_cast<StatusNotifierItem*>(self)->register_with_watcher(); },
      nullptr, this, nullptr);
}

StatusNotifierItem::~StatusNotifierItem() {
  if (!bus_) return;
  // Undone in reverse order, the watch first, so that no new registration starts during teardown.
  // An id of 0 means that step never succeeded and there is nothing to undo.
  if (watch_) g_bus_unwatch_name(watch_);
  if (owner_) g_bus_unown_name(owner_);
  if (object_) g_dbus_connection_unregister_object(bus_, object_);
  g_object_unref(bus_);
}

void StatusNotifierItem::register_with_watcher() {
  // Sent without waiting, and with no callback, so a refusal goes unnoticed. The argument is the
  // bus name, which lets the watcher find this item.
  g_dbus_connection_call(bus_, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                         "RegisterStatusNotifierItem", g_variant_new("(s)", name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                         nullptr, nullptr, nullptr);
}

void StatusNotifierItem::call(const char* method, int x, int y) {
  // Only Activate has an effect. ContextMenu, SecondaryActivate and Scroll are accepted and do
  // nothing; the panel gets the menu through the Menu property.
  if (g_strcmp0(method, "Activate") == 0 && handlers_.activate) handlers_.activate(x, y);
}

// Each branch returns a new floating GVariant, which GDBus takes over. Every property in the XML
// has a branch, so one added there needs one here, with the same type.
void* StatusNotifierItem::property(const char* name) {
  const std::string_view n = name;
  if (n == "Category") return g_variant_new_string("ApplicationStatus");
  if (n == "Id") return g_variant_new_string("halvane");
  if (n == "Title") return g_variant_new_string("Halvane");
  if (n == "Status") return g_variant_new_string("Active");
  if (n == "WindowId") return g_variant_new_int32(0);
  if (n == "IconName" || n == "OverlayIconName" || n == "AttentionIconName") return g_variant_new_string("");
  if (n == "OverlayIconPixmap" || n == "AttentionIconPixmap") return empty_pixmaps();
  // False tells the panel that a primary click should call Activate rather than open the menu.
  if (n == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (n == "Menu") return g_variant_new_object_path(kMenuPath);
  auto pixmaps = [&] {
    if (icon_.empty()) return empty_pixmaps();
    // The bytes are copied into the variant, so a later set_icon doesn't disturb a reply being
    // sent.
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, icon_.data(), icon_.size(), 1);
    // The width serves as height too, so icon_ must hold width × width × 4 bytes: 1024 for 16
    // pixels.
    GVariant* one = g_variant_new("(ii@ay)", icon_width_, icon_width_, bytes);
    return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), &one, 1);
  };
  if (n == "IconPixmap") return pixmaps();
  // The four parts are icon name, pixmaps, title and body; the tooltip text goes in as the title.
  if (n == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), tooltip_.c_str(), "");
  return nullptr;
}

void StatusNotifierItem::signal(const char* name) {
  // No destination means every listener gets it. No arguments are passed, which fits NewIcon and
  // NewToolTip but not NewStatus, declared with a string.
  if (bus_) g_dbus_connection_emit_signal(bus_, nullptr, "/StatusNotifierItem", "org.kde.StatusNotifierItem", name, nullptr, nullptr);
}

void StatusNotifierItem::set_tooltip(std::string text) {
  // Unchanged text sends nothing, so repeated model updates don't make the panel read the tooltip
  // again.
  if (text == tooltip_) return;
  tooltip_ = std::move(text);
  signal("NewToolTip");
}

void StatusNotifierItem::set_icon(int width, std::vector<std::uint8_t> argb) {
  // Width and bytes are both stored before the signal, because the panel answers it by reading
  // IconPixmap. Unlike set_tooltip, this signals on every call, even for the same picture. The
  // bytes must already be in the order argb_network_order produces.
  icon_width_ = width;
  icon_ = std::move(argb);
  signal("NewIcon");
}

}  // namespace ovist_desktop::tray
