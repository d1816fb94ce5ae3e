// The maker of a graphics adapter, told from its name.
#pragma once

#include <string_view>

#include "protocol/json.h"

namespace ovist_protocol::settings {

namespace json = ovist_protocol::json;

enum class GpuVendor { nvidia, amd, intel, other };
constexpr auto json_enum_names(GpuVendor) {
  return json::EnumNames<4>{"GpuVendor", {"nvidia", "amd", "intel", "other"}};
}

// "nvidia", else "amd" or "radeon", else "intel" in the ASCII-lowered name; else `other`.
GpuVendor gpu_vendor(std::string_view adapter_name);

}  // namespace ovist_protocol::settings
