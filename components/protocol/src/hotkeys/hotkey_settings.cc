/*
 * Decides which hotkey bindings apply: the stored ones if there are any, otherwise press bindings
 * built from the single combination texts.
 */
#include "protocol/hotkeys/hotkey_settings.h"

namespace ovist_protocol::hotkeys {

HotkeyBindings HotkeySettings::default_bindings(const std::optional<std::string>& push_to_talk) const {
  // Texts that are unset or unreadable drop out in bindings_from_texts, leaving those actions
  // unbound.
  return HotkeyBindings{bindings_from_texts({
                            {HotkeyAction::save_replay, save_replay},
                            {HotkeyAction::bookmark, bookmark},
                            {HotkeyAction::toggle_session, toggle_session},
                            {HotkeyAction::open_last_clip, open_last_clip},
                            {HotkeyAction::mute_mic, toggle_mute},
                            {HotkeyAction::push_to_talk, push_to_talk},
                        }),
                        {},
                        {}};
}

HotkeyBindings HotkeySettings::effective_bindings(const std::optional<std::string>& push_to_talk) const {
  // Stored bindings replace the defaults as a whole; push_to_talk is then ignored.
  if (bindings) return *bindings;
  return default_bindings(push_to_talk);
}

}  // namespace ovist_protocol::hotkeys
