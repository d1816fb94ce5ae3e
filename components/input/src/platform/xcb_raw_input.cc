/*
 * Reads raw key and button events from the X server and turns them into InputEvents.
 * open_xcb_raw_input connects, checks the extension, selects the events and hands the connection
 * to an XcbRawInput, which closes it in its destructor. After that, read drains the queue and
 * passes each event to decode, which appends at most one InputEvent and drops what it can't map.
 */
#include "platform/xcb_raw_input.h"

#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <cstdlib>

namespace ovist_input::platform {
namespace {

class XcbRawInput final : public EventSource {
 public:
  XcbRawInput(xcb_connection_t* c, std::uint8_t opcode) : c_(c), opcode_(opcode) {}
  ~XcbRawInput() override { xcb_disconnect(c_); }
  int fd() const override { return xcb_get_file_descriptor(c_); }
  bool essential() const override { return true; }

  bool read(std::vector<InputEvent>& out) override {
    // The poll doesn't block, and it returns null both for an empty queue and for a broken
    // connection; the error check after the loop tells the two apart.
    while (xcb_generic_event_t* ev = xcb_poll_for_event(c_)) {
      decode(ev, out);
      std::free(ev);
    }
    return xcb_connection_has_error(c_) == 0;
  }

 private:
  void decode(const xcb_generic_event_t* ev, std::vector<InputEvent>& out) const {
    // The top bit only marks events sent by another client, so it is masked off before comparing.
    if ((ev->response_type & 0x7f) != XCB_GE_GENERIC) return;
    const auto* ge = reinterpret_cast<const xcb_ge_generic_event_t*>(ev);
    // Generic events of all extensions share one type. The opcode is assigned by the server at run
    // time, which is why it is stored.
    if (ge->extension != opcode_) return;
    const Instant now = Clock::now();
    switch (ge->event_type) {
      case XCB_INPUT_RAW_KEY_PRESS:
      case XCB_INPUT_RAW_KEY_RELEASE: {
        const auto* k = reinterpret_cast<const xcb_input_raw_key_press_event_t*>(ev);
        // Takes off X's offset of 8, so detail 38 becomes evdev 30. A value below 8 would wrap
        // around, and one above 65543 wouldn't fit 16 bits.
        if (k->detail < 8 || k->detail > 0xFFFF + 8) return;
        auto key = key_from_evdev_code(static_cast<std::uint16_t>(k->detail - 8));
        if (!key) return;
        out.push_back(InputEvent{now, KeyEvent{*key, ge->event_type == XCB_INPUT_RAW_KEY_PRESS}});
        return;
      }
      case XCB_INPUT_RAW_BUTTON_PRESS:
      case XCB_INPUT_RAW_BUTTON_RELEASE: {
        const auto* b = reinterpret_cast<const xcb_input_raw_button_press_event_t*>(ev);
        auto button = mouse_button_of_x(b->detail);
        if (!button) return;
        out.push_back(InputEvent{now, MouseEvent{*button, ge->event_type == XCB_INPUT_RAW_BUTTON_PRESS}});
        return;
      }
      case XCB_INPUT_HIERARCHY: {
        const auto* h = reinterpret_cast<const xcb_input_hierarchy_event_t*>(ev);
        // A removed device can't send the release of a key it held, so held state has to be
        // cleared.
        if (h->flags & (XCB_INPUT_HIERARCHY_MASK_SLAVE_REMOVED | XCB_INPUT_HIERARCHY_MASK_MASTER_REMOVED)) {
          out.push_back(InputEvent{now, ResetEvent{}});
        }
        return;
      }
      default: return;
    }
  }

  xcb_connection_t* c_;
  std::uint8_t opcode_;
};

// One entry of the select request: the header, then the mask word it announces. The mask length of
// 1 used below counts 4-byte units.
struct SelectMask {
  xcb_input_event_mask_t head;
  std::uint32_t mask;
};

}  // namespace

std::optional<MouseButton> mouse_button_of_x(std::uint32_t button) {
  switch (button) {
    case 1: return MouseButton::left;
    case 2: return MouseButton::middle;
    case 3: return MouseButton::right;
    case 8: return MouseButton::back;
    case 9: return MouseButton::forward;
    default: return std::nullopt;
  }
}

std::unique_ptr<EventSource> open_xcb_raw_input(const std::optional<std::string>& display) {
  const char* name = display ? display->c_str() : nullptr;
  if (!name && !std::getenv("DISPLAY")) return nullptr;
  int screen_number = 0;
  xcb_connection_t* c = xcb_connect(name, &screen_number);
  if (!c || xcb_connection_has_error(c)) {
    if (c) xcb_disconnect(c);
    return nullptr;
  }
  // This reply is cached by the connection and must not be freed, unlike the version reply below.
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_input_id);
  if (!ext || !ext->present) {
    xcb_disconnect(c);
    return nullptr;
  }
  xcb_generic_error_t* err = nullptr;
  auto* version = xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 2), &err);
  // 2.1 fails, while 2.2 and 3.0 pass.
  const bool ok = version && !err &&
                  (version->major_version > 2 || (version->major_version == 2 && version->minor_version >= 2));
  std::free(version);
  std::free(err);
  if (!ok) {
    xcb_disconnect(c);
    return nullptr;
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) {
    xcb_disconnect(c);
    return nullptr;
  }
  const xcb_window_t root = it.data->root;
  // Keys and buttons are taken from master devices, as selecting all devices would report a press
  // once for the slave and again for its master. Hierarchy events can only be selected for all
  // devices, hence the second mask.
  SelectMask masks[2] = {
      {{XCB_INPUT_DEVICE_ALL_MASTER, 1},
       XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE |
           XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_RELEASE},
      {{XCB_INPUT_DEVICE_ALL, 1}, XCB_INPUT_XI_EVENT_MASK_HIERARCHY},
  };
  // The two masks lie one after the other as the request wants them.
  static_assert(sizeof(SelectMask) == 8);
  err = xcb_request_check(c, xcb_input_xi_select_events_checked(c, root, 2, &masks[0].head));
  if (err) {
    std::free(err);
    xcb_disconnect(c);
    return nullptr;
  }
  return std::make_unique<XcbRawInput>(c, ext->major_opcode);
}

}  // namespace ovist_input::platform
