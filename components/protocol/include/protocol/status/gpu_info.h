// A graphics adapter of this PC and its driver.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "protocol/json.h"
#include "protocol/settings/gpu_vendor.h"

namespace ovist_protocol::status {

namespace json = ovist_protocol::json;

// Describes an adapter in two nested records, where GpuInfo holds an optional GpuDriver and that
// in turn an optional date, so details can be absent at either level.
struct GpuDriver {
  std::string version;
  std::optional<std::string> date;

  static constexpr std::string_view kJsonName = "GpuDriver";
  static constexpr auto fields() {
    using S = GpuDriver;
    return json::fields(json::field("version", &S::version), json::field("date", &S::date).omit_if_none());
  }
  bool operator==(const GpuDriver&) const = default;
};

// Comes after GpuDriver because std::optional needs the complete type for its member.
struct GpuInfo {
  std::string name;
  settings::GpuVendor vendor = settings::GpuVendor::other;
  std::optional<GpuDriver> driver;

  static constexpr std::string_view kJsonName = "GpuInfo";
  static constexpr auto fields() {
    using S = GpuInfo;
    // Without a driver the "driver" key is left out; with a driver but no date, the key is there
    // and only its "date" is missing.
    return json::fields(json::field("name", &S::name), json::field("vendor", &S::vendor),
                        json::field("driver", &S::driver).omit_if_none());
  }
  bool operator==(const GpuInfo&) const = default;
};

}  // namespace ovist_protocol::status

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
extern template struct RecordCodec<status::GpuDriver>;
extern template struct RecordCodec<status::GpuInfo>;
}  // namespace ovist_protocol::json
