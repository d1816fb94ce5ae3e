// Our StatusNotifierItem on the session bus: the name org.kde.StatusNotifierItem-{pid}-1 with the
// item at /StatusNotifierItem, registered with org.kde.StatusNotifierWatcher whenever a watcher
// appears (none is no failure). Its menu is the D-Bus menu at kMenuPath. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

typedef struct _GDBusConnection GDBusConnection;

namespace ovist_desktop::tray {

inline constexpr const char* kMenuPath = "/MenuBar";

class StatusNotifierItem {
 public:
  struct Handlers {
    std::function<void(int x, int y)> activate;
  };
  explicit StatusNotifierItem(Handlers handlers);
  ~StatusNotifierItem();
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

  void set_tooltip(std::string text);
  // `argb`: width × width × 4 bytes, ARGB32 in network byte order.
  void set_icon(int width, std::vector<std::uint8_t> argb);

  const std::string& bus_name() const { return name_; }

  // GDBus plumbing.
  void call(const char* method, int x, int y);
  void* property(const char* name);  // a new floating GVariant
  void register_with_watcher();

 private:
  void signal(const char* name);
  Handlers handlers_;
  std::string name_;
  std::string tooltip_;
  int icon_width_ = 0;
  std::vector<std::uint8_t> icon_;
  GDBusConnection* bus_ = nullptr;
  unsigned object_ = 0;
  unsigned owner_ = 0;
  unsigned watch_ = 0;
};

}  // namespace ovist_desktop::tray
