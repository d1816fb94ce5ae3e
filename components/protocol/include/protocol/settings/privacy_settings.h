// The programs that are never captured.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "protocol/json.h"

namespace ovist_protocol::settings {

namespace json = ovist_protocol::json;

struct PrivacySettings {
  std::vector<std::string> never_capture;

  static constexpr std::string_view kJsonName = "PrivacySettings";
  static constexpr auto fields() { return json::fields(json::field("neverCapture", &PrivacySettings::never_capture)); }
  bool operator==(const PrivacySettings&) const = default;
};

}  // namespace ovist_protocol::settings

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
extern template struct RecordCodec<settings::PrivacySettings>;
}  // namespace ovist_protocol::json
