// The codecs of the hotkey records, instantiated once for the whole program: their headers
// declare them `extern template`, so no other file compiles them again.
#include "protocol/hotkeys/hotkey_binding.h"
#include "protocol/hotkeys/hotkey_bindings.h"
#include "protocol/hotkeys/hotkey_conflict.h"
#include "protocol/hotkeys/hotkey_input.h"
#include "protocol/hotkeys/hotkey_settings.h"

namespace ovist_protocol::json {

template struct TaggedCodec<hotkeys::HotkeyTrigger>;
template struct TaggedCodec<hotkeys::ReplayLength>;
template struct TaggedCodec<hotkeys::HotkeyParams>;
template struct RecordCodec<hotkeys::HotkeyBinding>;
template struct RecordCodec<hotkeys::ActionBindings>;
template struct RecordCodec<hotkeys::HotkeyBindings>;
template struct TaggedCodec<hotkeys::ConflictReason>;
template struct RecordCodec<hotkeys::HotkeyConflict>;
template struct RecordCodec<hotkeys::OwnedShortcut>;
template struct RecordCodec<hotkeys::ShortcutOwner>;
template struct TaggedCodec<hotkeys::HotkeyInput>;
template struct RecordCodec<hotkeys::HotkeySettings>;

}  // namespace ovist_protocol::json
