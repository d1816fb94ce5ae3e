// What a device is to the account: a recording PC or a storage box.
#pragma once

#include "protocol/json.h"

namespace ovist_protocol::settings {

namespace json = ovist_protocol::json;

enum class DeviceRole { recorder, storage_box };
constexpr auto json_enum_names(DeviceRole) { return json::EnumNames<2>{"DeviceRole", {"recorder", "storageBox"}}; }

}  // namespace ovist_protocol::settings
