// The input service: the matcher thread `ovist-input`, the raw-input thread `ovist-raw-input`
// (the shortcuts portal, the X server or evdev, and the session lock) and the controller thread
// `ovist-controllers`, joined by channels. Fired hotkeys leave through an unbounded channel for
// the asynchronous listener. Start and stop block the caller; set_bindings returns at once.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "input/controllers.h"
#include "input/event_source.h"
#include "input/input_channel.h"
#include "input/input_error.h"
#include "input/matcher.h"
#include "input/stop_signal.h"
#include "protocol/status/hotkeys_status.h"
#include "runtime/mpsc.h"

namespace ovist_input {

using RawSources = std::vector<std::unique_ptr<EventSource>>;
using ovist_protocol::status::HotkeysStatus;

// The raw-input thread's sources and what they are, for the status.
struct RawInput {
  RawSources sources;
  HotkeysStatus status;
};

struct InputServiceOptions {
  std::chrono::nanoseconds double_press_window = kDoublePressWindow;
  // Opens the raw-input sources for the first bindings, on the raw-input thread; a text fails
  // the start.
  std::function<std::expected<RawInput, std::string>(const std::vector<ActionBindings>&)> open_raw_sources;
  // The controller thread's pads; none runs no controller thread.
  std::function<std::unique_ptr<PadReader>()> open_pads;
  std::shared_ptr<ControllerClock> clock;
};

// Where the Linux layers look.
struct LinuxInputPlaces {
  // The X display to connect; none: $DISPLAY.
  std::optional<std::string> display;
  std::filesystem::path input_dir = "/dev/input";
  // Watch logind's Lock signal of this session.
  bool session_lock = true;
  // A Wayland session; none: as the environment says.
  std::optional<bool> wayland;
  // The session bus where the desktop portal answers; none: $DBUS_SESSION_BUS_ADDRESS.
  std::optional<std::string> session_bus;
  // How long each call to the portal, and each answer it sends later, may take.
  std::chrono::milliseconds portal_deadline{5000};
};
// On an X11 session the X server's raw events, else evdev keyboards and mice. On a Wayland
// session the portal's global shortcuts, else evdev, else Xwayland's raw events (which only
// come while an X window has the focus). Then the session lock, and evdev pads.
InputServiceOptions linux_input_options(LinuxInputPlaces places = {});

class InputService {
 public:
  InputService(InputService&&) noexcept;
  InputService& operator=(InputService&&) noexcept;
  ~InputService();

  // Replaces the matcher's bindings; Stopped when the matcher thread is gone.
  std::expected<void, InputError> set_bindings(std::vector<ActionBindings> actions);
  // Stops all three threads and joins them; without the pending Released of what is held.
  void stop();
  // The fired-hotkey receiver, once.
  std::optional<ovist_runtime::mpsc::Receiver<FiredHotkey>> take_fired();
  // What the raw-input thread listens through.
  HotkeysStatus status() const;

  struct Threads;

 private:
  friend std::expected<InputService, InputError> start_input_service(std::vector<ActionBindings>,
                                                                     InputServiceOptions);
  explicit InputService(std::unique_ptr<Threads> threads);
  std::unique_ptr<Threads> threads_;
};

std::expected<InputService, InputError> start_input_service(std::vector<ActionBindings> actions,
                                                            InputServiceOptions options);

// Names the calling thread, cut to the 15 bytes Linux allows; failures are ignored.
void name_this_thread(std::string_view name);

}  // namespace ovist_input
