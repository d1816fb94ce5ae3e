// The desktop portal's global shortcuts (org.freedesktop.portal.GlobalShortcuts on the session
// bus), the hotkeys' source on a Wayland session whose compositor serves them (KDE): each distinct
// keyboard input of the bindings is bound as one shortcut, with its combination as the preferred
// trigger, and the portal's Activated and Deactivated signals come back as the presses and
// releases of that input's keys, so the matcher's press, hold and double-press rules apply as to
// any keyboard. Every call and every answer the portal sends later has a deadline. Used by the
// raw-input thread only.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "input/event_source.h"
#include "input/key_code.h"

namespace ovist_input::platform {

struct PortalShortcut {
  // The preferred trigger in the shortcuts specification's syntax ("CTRL+ALT+F10"), which is
  // also the shortcut's id, so a portal that lets the user change the trigger keeps the change
  // for as long as the binding stays.
  std::string trigger;
  // The actions bound to it: "Save replay, Bookmark".
  std::string description;
  // Held while the shortcut is active: the modifiers (left keys), then the key.
  std::vector<KeyCode> keys;
  bool operator==(const PortalShortcut&) const = default;
};

// The distinct keyboard inputs of the bindings, in the order they first appear; inputs whose key
// the key model doesn't know are left out. Mouse and controller bindings have no shortcut.
std::vector<PortalShortcut> portal_shortcuts(const std::vector<ActionBindings>& actions);

// The trigger text of a key with modifiers: modifiers CTRL, ALT, SHIFT, LOGO in that order, then
// the key's xkbcommon keysym name ("a", "F10", "Return", "KP_Add", "XF86AudioPlay"), joined by "+".
std::string shortcut_trigger(std::uint8_t modifier_mask, const KeyToken& key);

struct PortalPlaces {
  // The session bus; none: $DBUS_SESSION_BUS_ADDRESS (else $XDG_RUNTIME_DIR/bus).
  std::optional<std::string> bus_address;
  std::chrono::milliseconds deadline{5000};
};

// The portal's shortcuts bound for `actions`, or why the portal can't serve them: no session bus,
// no GlobalShortcuts interface, a refusal, or no answer in time.
std::expected<std::unique_ptr<EventSource>, std::string> open_global_shortcuts(
    const PortalPlaces& places, const std::vector<ActionBindings>& actions);

}  // namespace ovist_input::platform
