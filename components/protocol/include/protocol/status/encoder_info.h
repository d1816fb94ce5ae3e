// A usable video encoder and whose hardware runs it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "protocol/json.h"
#include "protocol/settings/video_codec.h"

namespace ovist_protocol::status {

namespace json = ovist_protocol::json;

// Ties an encoder's vendor, name and element to the list of codecs it offers, and gives the vendor
// its JSON spelling through json_enum_names().
enum class EncoderVendor { nvidia, amd, intel, software };
// The parameter has no name because only its type matters: it picks the overload for this enum.
constexpr auto json_enum_names(EncoderVendor) {
  // The names follow the order of the enumerators, so a new vendor needs its name at the same
  // position and a count of 5.
  return json::EnumNames<4>{"EncoderVendor", {"nvidia", "amd", "intel", "software"}};
}

struct EncoderInfo {
  EncoderVendor vendor = EncoderVendor::software;
  std::string name;
  std::vector<settings::VideoCodec> codecs;
  std::string element;

  static constexpr std::string_view kJsonName = "EncoderInfo";
  static constexpr auto fields() {
    using S = EncoderInfo;
    return json::fields(json::field("vendor", &S::vendor), json::field("name", &S::name),
                        json::field("codecs", &S::codecs), json::field("element", &S::element));
  }
  bool operator==(const EncoderInfo&) const = default;
};

}  // namespace ovist_protocol::status

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
extern template struct RecordCodec<status::EncoderInfo>;
}  // namespace ovist_protocol::json
