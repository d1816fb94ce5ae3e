// The output form of an export.
#pragma once

#include <cstdint>
#include <string_view>

#include "protocol/json.h"
#include "protocol/settings/video_codec.h"

namespace ovist_protocol::jobs {

namespace json = ovist_protocol::json;

// Holds the choice of export output, each alternative carrying only the settings that apply to it.
// `ExportPreset` inherits these nested types for their names and lists them again as its tagged
// alternatives, so a new form must be added in both places. The values are plain data: no range is
// checked here.
struct ExportPresetKinds {
  // Full quality in a chosen video codec.
  struct FullQuality {
    settings::VideoCodec codec = settings::VideoCodec::h264;
    static constexpr std::string_view kTag = "fullQuality";
    static constexpr auto fields() { return json::fields(json::field("codec", &FullQuality::codec)); }
    bool operator==(const FullQuality&) const = default;
  };
  // A file held under a size limit for sharing in chat.
  struct Discord {
    // Zero is just the starting value, not a marker for "no limit"; set a real limit when building
    // one in code.
    std::uint32_t max_megabytes = 0;
    static constexpr std::string_view kTag = "discord";
    static constexpr auto fields() { return json::fields(json::field("maxMegabytes", &Discord::max_megabytes)); }
    bool operator==(const Discord&) const = default;
  };
  struct Vertical {
    static constexpr std::string_view kTag = "vertical";
    // No settings, so the tag alone carries the choice.
    static constexpr auto fields() { return json::fields(); }
    bool operator==(const Vertical&) const = default;
  };
  struct Gif {
    std::uint32_t fps = 0;
    std::uint32_t width = 0;  // pixels
    static constexpr std::string_view kTag = "gif";
    static constexpr auto fields() {
      // Neither member is defaulted, so the zeros above don't fill in for a missing "fps" or
      // "width".
      return json::fields(json::field("fps", &Gif::fps), json::field("width", &Gif::width));
    }
    bool operator==(const Gif&) const = default;
  };
};

struct ExportPreset : ExportPresetKinds,
                      json::Tagged<ExportPresetKinds::FullQuality, ExportPresetKinds::Discord,
                                   ExportPresetKinds::Vertical, ExportPresetKinds::Gif> {
  static constexpr std::string_view kJsonName = "ExportPreset";
  using Tagged::Tagged;
};

}  // namespace ovist_protocol::jobs

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
extern template struct TaggedCodec<jobs::ExportPreset>;
}  // namespace ovist_protocol::json
