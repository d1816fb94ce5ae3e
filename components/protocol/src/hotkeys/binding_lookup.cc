/*
 * Finds the keyboard press bindings of a chord and takes them out of a list, handing their
 * parameters to the caller.
 */
#include "protocol/hotkeys/binding_lookup.h"

#include <utility>

namespace ovist_protocol::hotkeys {

bool is_press_of(const HotkeyBinding& binding, const HotkeyInput& chord) {
  if (!binding.trigger.is<HotkeyTrigger::Press>() || !binding.input.is<KeyboardInput>()) return false;
  // Only the binding's side is normalized here, so the chord must already be in normalized form.
  return binding.input.normalized() == chord;
}

void take_chord_bindings(std::vector<HotkeyBinding>& bindings, const HotkeyInput& chord,
                         std::optional<HotkeyParams>& params) {
  std::vector<HotkeyBinding> kept;
  kept.reserve(bindings.size());
  for (HotkeyBinding& b : bindings) {
    // With several matches the last one's parameters win, even if empty; without a match params
    // stays as it was.
    if (is_press_of(b, chord)) params = std::move(b.params);
    else kept.push_back(std::move(b));
  }
  bindings = std::move(kept);
}

}  // namespace ovist_protocol::hotkeys
