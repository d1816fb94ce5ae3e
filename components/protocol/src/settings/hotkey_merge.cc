/*
 * Brings the two forms of hotkey settings into agreement: the key texts, one per action, and the
 * fuller list of bindings. It first decides which side changed and builds one binding set from it,
 * then writes the texts again from that set. The incoming settings are edited in place and end
 * with both forms filled from the same set.
 */
#include "protocol/settings/hotkey_merge.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "protocol/hotkeys/binding_lookup.h"
#include "protocol/hotkeys/key_combo.h"

namespace ovist_protocol::settings {
namespace {

using hotkeys::ActionBindings;
using hotkeys::HotkeyAction;
using hotkeys::HotkeyBinding;
using hotkeys::HotkeyBindings;
using hotkeys::HotkeyInput;
using hotkeys::KeyboardInput;

// The actions that have a text form; bindings of other actions pass through the merge without one.
constexpr std::array<HotkeyAction, 6> kTextActions = {
    HotkeyAction::save_replay,    HotkeyAction::bookmark, HotkeyAction::toggle_session,
    HotkeyAction::open_last_clip, HotkeyAction::mute_mic, HotkeyAction::push_to_talk,
};

// The text of `action` in a document; none for a mute or push-to-talk text that is not set.
std::optional<std::string> text_of(const PcSettings& pc, HotkeyAction action) {
  switch (action) {
    case HotkeyAction::save_replay:
      return pc.hotkeys.save_replay;
    case HotkeyAction::bookmark:
      return pc.hotkeys.bookmark;
    case HotkeyAction::toggle_session:
      return pc.hotkeys.toggle_session;
    case HotkeyAction::open_last_clip:
      return pc.hotkeys.open_last_clip;
    case HotkeyAction::mute_mic:
      return pc.hotkeys.toggle_mute;
    case HotkeyAction::push_to_talk:
      return pc.audio.push_to_talk;
    default:
      return std::nullopt;
  }
}

// Mute and push-to-talk texts are optional, so an empty `text` clears them. For the other four an
// empty `text` changes nothing.
void set_text(PcSettings& pc, HotkeyAction action, std::optional<std::string> text) {
  switch (action) {
    case HotkeyAction::save_replay:
      if (text) pc.hotkeys.save_replay = std::move(*text);
      break;
    case HotkeyAction::bookmark:
      if (text) pc.hotkeys.bookmark = std::move(*text);
      break;
    case HotkeyAction::toggle_session:
      if (text) pc.hotkeys.toggle_session = std::move(*text);
      break;
    case HotkeyAction::open_last_clip:
      if (text) pc.hotkeys.open_last_clip = std::move(*text);
      break;
    case HotkeyAction::mute_mic:
      pc.hotkeys.toggle_mute = std::move(text);
      break;
    case HotkeyAction::push_to_talk:
      pc.audio.push_to_talk = std::move(text);
      break;
    default:
      break;
  }
}

std::optional<HotkeyInput> parse(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return hotkeys::parse_key_combo(*text);
}

// The pointer goes stale when `actions` grows.
ActionBindings* entry_for(std::vector<ActionBindings>& actions, HotkeyAction action) {
  auto it = std::find_if(actions.begin(), actions.end(), [&](const ActionBindings& a) { return a.action == action; });
  return it == actions.end() ? nullptr : &*it;
}

bool is_keyboard_press(const HotkeyBinding& b) {
  return b.input.is<KeyboardInput>() && b.trigger.is<hotkeys::HotkeyTrigger::Press>();
}

// Moves a changed text of `action` into `set`, in place of the bindings of the previous text.
void carry_text(HotkeyBindings& set, HotkeyAction action, const std::optional<HotkeyInput>& before,
                const std::optional<HotkeyInput>& after) {
  // Parsed inputs are compared, not texts, so another spelling of the same keys changes nothing.
  if ((!before && !after) || before == after) return;
  ActionBindings* entry = entry_for(set.actions, action);
  if (!entry) {
    set.actions.push_back(ActionBindings{action, {}});
    // Taken again because push_back may have moved the entries.
    entry = &set.actions.back();
  }
  std::optional<hotkeys::HotkeyParams> params;
  // Runs before the new input goes in, so that what it leaves in `params` can pass to the new
  // binding.
  if (before) hotkeys::take_chord_bindings(entry->bindings, *before, params);
  if (!after) return;
  bool present = std::any_of(entry->bindings.begin(), entry->bindings.end(),
                             [&](const HotkeyBinding& b) { return hotkeys::is_press_of(b, *after); });
  // The new binding goes first, because the merge takes an action's text from its first keyboard
  // press. One that is already there is not added twice.
  if (!present)
    entry->bindings.insert(entry->bindings.begin(),
                           HotkeyBinding{*after, hotkeys::HotkeyTrigger{hotkeys::HotkeyTrigger::Press{}}, params});
}

// "Ctrl+Alt+Shift+Win" order without repeats, then the key as stored, trimmed.
std::string text_of_binding(const KeyboardInput& input) {
  KeyboardInput copy = input;
  // std::unique removes only neighbours that are equal, so the sort must come first.
  std::sort(copy.modifiers.begin(), copy.modifiers.end());
  copy.modifiers.erase(std::unique(copy.modifiers.begin(), copy.modifiers.end()), copy.modifiers.end());
  return hotkeys::combo_text(copy);
}

}  // namespace

void merge_hotkey_settings(PcSettings& incoming, const PcSettings* previous) {
  // A moved-from optional still holds a value, so the reset is what empties it before the default
  // bindings are asked for.
  std::optional<HotkeyBindings> sent = std::move(incoming.hotkeys.bindings);
  incoming.hotkeys.bindings.reset();

  HotkeyBindings set;
  if (!previous) {
    set = sent ? std::move(*sent) : incoming.hotkeys.default_bindings(incoming.audio.push_to_talk);
  } else if (sent && (!previous->hotkeys.bindings || sent->actions != previous->hotkeys.bindings->actions)) {
    set = std::move(*sent);
  } else {
    // Starts from the previous set, so bindings that have no text form survive. If a text changes
    // from F8 to F9, only that action's F8 press gives way to F9.
    set = previous->hotkeys.bindings ? *previous->hotkeys.bindings
                                     : previous->hotkeys.default_bindings(previous->audio.push_to_talk);
    for (HotkeyAction action : kTextActions)
      carry_text(set, action, parse(text_of(*previous, action)), parse(text_of(incoming, action)));
  }

  // Conflicts and owners that came in with either set are not kept.
  set.conflicts.clear();
  set.owners.clear();

  for (HotkeyAction action : kTextActions) {
    const HotkeyBinding* first = nullptr;
    if (ActionBindings* entry = entry_for(set.actions, action)) {
      // The text can show only a keyboard press, so other inputs and triggers are passed over.
      auto it = std::find_if(entry->bindings.begin(), entry->bindings.end(), is_keyboard_press);
      if (it != entry->bindings.end()) first = &*it;
    }
    if (!first) {
      // With no keyboard press left, these two texts are cleared; the other four have no unset
      // form and keep what came in.
      if (action == HotkeyAction::mute_mic || action == HotkeyAction::push_to_talk) set_text(incoming, action, {});
      continue;
    }
    std::optional<HotkeyInput> current = parse(text_of(incoming, action));
    // A text that already means the first press keeps the user's spelling.
    if (current && hotkeys::is_press_of(*first, *current)) continue;
    set_text(incoming, action, text_of_binding(*first->input.get<KeyboardInput>()));
  }

  // Moved last: `first` points into `set` during the loop.
  incoming.hotkeys.bindings = std::move(set);
}

}  // namespace ovist_protocol::settings
