// What a SaveReplay binding saves. Its parameters name a length; a binding without them, the
// default save binding derived from the combination text among them, keeps the default save
// length, which the interface names as its "Default save" until the user picks another.
#pragma once

#include <cstdint>
#include <optional>

#include "protocol/hotkeys/hotkey_binding.h"

namespace ovist_protocol::hotkeys {

inline constexpr std::uint32_t kDefaultSaveSeconds = 30;

// The binding's parameters' length, else the default save length.
ReplayLength save_length(const std::optional<HotkeyParams>& params);

}  // namespace ovist_protocol::hotkeys
