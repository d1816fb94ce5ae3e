// A client of the test display for input tests: XTest key and button injection, and adding and
// removing a master device pair to change the input hierarchy.
#pragma once

#include <xcb/xcb.h>
#include <xcb/xinput.h>
#include <xcb/xtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace ovist_input::testing {

class XSession {
 public:
  XSession() {
    int screen = 0;
    c_ = xcb_connect(nullptr, &screen);
    if (xcb_connection_has_error(c_)) return;
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c_));
    for (int i = 0; i < screen && it.rem; ++i) xcb_screen_next(&it);
    root_ = it.data->root;
  }
  ~XSession() { xcb_disconnect(c_); }
  bool ok() const { return xcb_connection_has_error(c_) == 0; }
  xcb_connection_t* connection() const { return c_; }
  xcb_window_t root() const { return root_; }

  // An evdev key code pressed or released through XTest.
  void key(std::uint16_t evdev_code, bool down) {
    xcb_test_fake_input(c_, down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, static_cast<std::uint8_t>(evdev_code + 8),
                        XCB_CURRENT_TIME, root_, 0, 0, 0);
    sync();
  }
  void button(std::uint8_t x_button, bool down) {
    xcb_test_fake_input(c_, down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, x_button, XCB_CURRENT_TIME, root_, 0, 0, 0);
    sync();
  }
  // A round trip, so that the server has taken every request before.
  void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

  // Adds a master pair named `name` and removes it again: two hierarchy changes.
  bool add_and_remove_master(const std::string& name) {
    std::vector<std::uint8_t> add(8 + ((name.size() + 3) & ~std::size_t{3}), 0);
    put16(add, 0, 1);  // XIAddMaster
    put16(add, 2, static_cast<std::uint16_t>(add.size() / 4));
    put16(add, 4, static_cast<std::uint16_t>(name.size()));
    add[6] = 1;  // send core
    add[7] = 1;  // enable
    std::memcpy(add.data() + 8, name.data(), name.size());
    if (!check(xcb_input_xi_change_hierarchy_checked(
            c_, 1, reinterpret_cast<const xcb_input_hierarchy_change_t*>(add.data())))) {
      return false;
    }
    const int id = master_pointer(name + " pointer");
    if (id < 0) return false;
    std::vector<std::uint8_t> remove(12, 0);
    put16(remove, 0, 2);  // XIRemoveMaster
    put16(remove, 2, 3);
    put16(remove, 4, static_cast<std::uint16_t>(id));
    remove[6] = 2;  // XIFloating
    return check(xcb_input_xi_change_hierarchy_checked(
        c_, 1, reinterpret_cast<const xcb_input_hierarchy_change_t*>(remove.data())));
  }

 private:
  static void put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) { std::memcpy(&b[at], &v, 2); }
  bool check(xcb_void_cookie_t cookie) {
    xcb_generic_error_t* e = xcb_request_check(c_, cookie);
    std::free(e);
    return e == nullptr;
  }
  int master_pointer(const std::string& name) {
    auto* reply = xcb_input_xi_query_device_reply(c_, xcb_input_xi_query_device(c_, XCB_INPUT_DEVICE_ALL), nullptr);
    if (!reply) return -1;
    int id = -1;
    for (auto it = xcb_input_xi_query_device_infos_iterator(reply); it.rem; xcb_input_xi_device_info_next(&it)) {
      const std::string n(xcb_input_xi_device_info_name(it.data),
                          static_cast<std::size_t>(xcb_input_xi_device_info_name_length(it.data)));
      if (n == name) id = it.data->deviceid;
    }
    std::free(reply);
    return id;
  }

  xcb_connection_t* c_ = nullptr;
  xcb_window_t root_ = 0;
};

}  // namespace ovist_input::testing
