// The resolutions and value width of audio peak files.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/json.h"

namespace ovist_protocol::jobs {

namespace json = ovist_protocol::json;

enum class PeakBits { eight, sixteen };
constexpr auto json_enum_names(PeakBits) { return json::EnumNames<2>{"PeakBits", {"eight", "sixteen"}}; }

struct PeaksSpec {
  std::vector<std::uint32_t> levels;  // pixels per second; one peak file per track and level
  PeakBits bits = PeakBits::eight;

  // The spec automatic derivatives start from: levels 100 and 1000, eight bits.
  static PeaksSpec default_spec();
  // The value checks a job runs before it makes anything; the first failing one's message.
  std::expected<void, std::string> validate() const;

  static constexpr std::string_view kJsonName = "PeaksSpec";
  static constexpr auto fields() {
    using S = PeaksSpec;
    return json::fields(json::field("levels", &S::levels), json::field("bits", &S::bits));
  }
  bool operator==(const PeaksSpec&) const = default;
};

}  // namespace ovist_protocol::jobs

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
extern template struct RecordCodec<jobs::PeaksSpec>;
}  // namespace ovist_protocol::json
