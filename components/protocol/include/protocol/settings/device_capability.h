// What a device of the account can do for the others.
#pragma once

#include "protocol/json.h"

namespace ovist_protocol::settings {

namespace json = ovist_protocol::json;

enum class DeviceCapability { playback };
constexpr auto json_enum_names(DeviceCapability) { return json::EnumNames<1>{"DeviceCapability", {"playback"}}; }

}  // namespace ovist_protocol::settings
