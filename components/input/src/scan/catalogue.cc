// The owners' default shortcuts.
#include "input/scan.h"

namespace ovist_input {

// Each row holds the modifiers, the key as parse_key_token reads it, the function shown to the
// user, the name of the owner's setting if there is one, and the owner. owner_shortcuts turns the
// rows of one owner into chords, in the order they stand here. A configured value with the same
// setting name replaces the row's default chord, while a row with {} for the setting keeps its
// default. A key text that doesn't parse to a key code drops the row from the scan without an
// error.
const std::vector<CatalogueShortcut>& shortcut_catalogue() {
  using K = KeyModifier;
  using O = ShortcutOwnerKind;
  // The setting names are data, not labels: the registry readers build value names from them, so
  // "ToggleGameBar" is read as "VKToggleGameBar" and "VKMToggleGameBar", and "DVRHKey" as
  // "DVRHKeyCount", "DVRHKey0" and so on. Changing one silently brings back the default chord. The
  // same chord may stand under several owners, as Alt+R does for NvidiaOverlay and AmdAdrenalin; a
  // binding on it then gets a reason from each of the two that is listed and not merely installed.
  static const std::vector<CatalogueShortcut> rows = {
      {{K::alt}, "Tab", "switch windows", {}, O::Windows},
      {{K::alt, K::shift}, "Tab", "switch windows", {}, O::Windows},
      {{K::alt}, "F4", "close the window", {}, O::Windows},
      {{K::alt}, "Escape", "cycle windows", {}, O::Windows},
      {{K::ctrl}, "Escape", "Start menu", {}, O::Windows},
      {{K::ctrl, K::shift}, "Escape", "Task Manager", {}, O::Windows},
      {{K::ctrl, K::alt}, "Delete", "security screen", {}, O::Windows},
      {{}, "PrintScreen", "Snipping Tool", {}, O::Windows},
      {{K::win}, "PrintScreen", "screenshot", {}, O::Windows},
      {{K::shift, K::win}, "S", "Snipping Tool", {}, O::Windows},
      {{K::win}, "L", "lock", {}, O::Windows},
      {{K::win}, "D", "show desktop", {}, O::Windows},
      {{K::win}, "E", "File Explorer", {}, O::Windows},
      {{K::win}, "R", "Run", {}, O::Windows},
      {{K::win}, "I", "Settings", {}, O::Windows},
      {{K::win}, "A", "quick settings", {}, O::Windows},
      {{K::win}, "N", "notifications", {}, O::Windows},
      {{K::win}, "S", "search", {}, O::Windows},
      {{K::win}, "V", "clipboard history", {}, O::Windows},
      {{K::win}, "X", "quick link menu", {}, O::Windows},
      {{K::win}, "H", "voice typing", {}, O::Windows},
      {{K::win}, "Tab", "task view", {}, O::Windows},
      {{K::win}, "Period", "emoji panel", {}, O::Windows},
      {{K::win}, "Space", "switch input language", {}, O::Windows},
      {{K::alt, K::win}, "K", "mute the microphone in calls", {}, O::Windows},
      {{K::win}, "G", "open Game Bar", "ToggleGameBar", O::XboxGameBar},
      {{K::alt, K::win}, "R", "start or stop recording", "ToggleRecording", O::XboxGameBar},
      {{K::alt, K::win}, "G", "record what happened", "SaveHistoricalVideo", O::XboxGameBar},
      {{K::alt, K::win}, "PrintScreen", "screenshot", "TakeScreenshot", O::XboxGameBar},
      {{K::alt, K::win}, "M", "microphone on or off", "ToggleMicrophoneCapture", O::XboxGameBar},
      {{K::alt, K::win}, "B", "HDR on or off", {}, O::XboxGameBar},
      {{K::alt, K::win}, "T", "performance overlay", {}, O::XboxGameBar},
      {{K::alt}, "Z", "open the overlay", "GFEOverlayHKeyV2", O::NvidiaOverlay},
      {{K::alt}, "F9", "start or stop recording", "ManualHKey", O::NvidiaOverlay},
      {{K::alt}, "F10", "save instant replay", "DVRHKey", O::NvidiaOverlay},
      {{K::alt, K::shift}, "F10", "instant replay", "IRToggleHKey", O::NvidiaOverlay},
      {{K::alt}, "F1", "screenshot", "ScreenshotHKey", O::NvidiaOverlay},
      {{K::alt}, "F2", "photo mode", "AnselUIHKey", O::NvidiaOverlay},
      {{K::alt}, "F3", "game filters", "FSUIHKeyV1", O::NvidiaOverlay},
      {{K::alt}, "R", "performance overlay", "PMOCOverlayHKey", O::NvidiaOverlay},
      {{K::alt}, "R", "open the overlay", {}, O::AmdAdrenalin},
      {{K::ctrl, K::shift}, "O", "performance metrics", {}, O::AmdAdrenalin},
      {{K::ctrl, K::shift}, "E", "start or stop recording", {}, O::AmdAdrenalin},
      {{K::ctrl, K::shift}, "S", "save instant replay", {}, O::AmdAdrenalin},
      {{K::ctrl, K::shift}, "I", "screenshot", {}, O::AmdAdrenalin},
      {{K::shift}, "Backquote", "overlay lock", {}, O::Discord},
      {{K::ctrl, K::shift}, "M", "toggle mute", {}, O::Discord},
      {{K::ctrl, K::shift}, "D", "toggle deafen", {}, O::Discord},
      {{K::shift}, "Tab", "open the overlay", "InGameOverlayShortcutKey", O::SteamOverlay},
      {{}, "F12", "screenshot", "InGameOverlayScreenshotHotKey", O::SteamOverlay},
  };
  // The table is built on the first call and lives until the program ends, so callers may keep the
  // reference.
  return rows;
}

}  // namespace ovist_input
