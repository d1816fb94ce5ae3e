// evdev keyboards through a virtual device of /dev/uinput, where the machine has one.
#include <fcntl.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "input/service.h"

namespace ovist_input {
namespace {

using namespace std::chrono_literals;
using ovist_protocol::hotkeys::HotkeyInput;
using ovist_protocol::hotkeys::HotkeyTrigger;
using ovist_protocol::hotkeys::KeyboardInput;

class VirtualKeyboard {
 public:
  VirtualKeyboard() {
    fd_ = ::open("/dev/uinput", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return;
    ::ioctl(fd_, UI_SET_EVBIT, EV_KEY);
    for (int k = KEY_ESC; k <= KEY_SPACE; ++k) ::ioctl(fd_, UI_SET_KEYBIT, k);
    uinput_setup setup{};
    setup.id.bustype = BUS_VIRTUAL;
    std::strcpy(setup.name, "halvane test keyboard");
    if (::ioctl(fd_, UI_DEV_SETUP, &setup) < 0 || ::ioctl(fd_, UI_DEV_CREATE) < 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~VirtualKeyboard() {
    if (fd_ < 0) return;
    ::ioctl(fd_, UI_DEV_DESTROY);
    ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  void key(int code, bool down) {
    emit(EV_KEY, code, down ? 1 : 0);
    emit(EV_SYN, SYN_REPORT, 0);
  }

 private:
  void emit(int type, int code, int value) {
    input_event e{};
    e.type = static_cast<std::uint16_t>(type);
    e.code = static_cast<std::uint16_t>(code);
    e.value = value;
    [[maybe_unused]] auto n = ::write(fd_, &e, sizeof e);
  }
  int fd_ = -1;
};

TEST(Uinput, WithoutADisplayEvdevKeyboardsFireHotkeys) {
  if (::access("/dev/uinput", W_OK) != 0) GTEST_SKIP() << "no writable /dev/uinput on this machine";
  VirtualKeyboard keyboard;
  if (!keyboard.ok()) GTEST_SKIP() << "/dev/uinput refused a virtual keyboard";
  std::this_thread::sleep_for(500ms);  // udev makes the event node
  LinuxInputPlaces places;
  places.display = ":65000";
  places.session_lock = false;
  places.wayland = false;
  std::vector<ActionBindings> actions{
      {HotkeyAction::bookmark,
       {HotkeyBinding{HotkeyInput{KeyboardInput{{KeyModifier::ctrl}, "K"}}, HotkeyTrigger::Press{}, std::nullopt}}}};
  auto service = start_input_service(actions, linux_input_options(places));
  if (!service) GTEST_SKIP() << service.error().text();
  auto rx = service->take_fired();
  keyboard.key(KEY_LEFTCTRL, true);
  keyboard.key(KEY_K, true);
  keyboard.key(KEY_K, false);
  keyboard.key(KEY_LEFTCTRL, false);
  std::optional<FiredHotkey> fired;
  for (auto until = Clock::now() + 10s; !fired && Clock::now() < until; std::this_thread::sleep_for(10ms)) {
    if (auto f = rx->try_recv()) fired = std::move(*f);
  }
  ASSERT_TRUE(fired);
  EXPECT_EQ(fired->kind, FiredHotkeyKind::Pressed);
}

}  // namespace
}  // namespace ovist_input
