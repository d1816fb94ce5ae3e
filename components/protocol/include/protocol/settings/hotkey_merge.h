// Keeps the hotkey texts of a PC document and its explicit binding set in step.
#pragma once

#include "protocol/settings/pc_settings.h"

namespace ovist_protocol::settings {

// Leaves `incoming.hotkeys.bindings` present, with the conflict findings emptied, and the six
// texts (four hotkeys, the mute hotkey, the audio push-to-talk text) following its first
// keyboard press bindings. Against a `previous` document, a changed text is carried into the
// previous binding set, keeping the parameters of the binding it replaces.
void merge_hotkey_settings(PcSettings& incoming, const PcSettings* previous);

}  // namespace ovist_protocol::settings
