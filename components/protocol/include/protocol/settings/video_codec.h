// The video codecs a capture can encode with.
#pragma once

#include "protocol/json.h"

namespace ovist_protocol::settings {

namespace json = ovist_protocol::json;

// Declaration order matters: the bitrate rule picks the codec factor by index.
enum class VideoCodec { h264, hevc, av1 };
constexpr auto json_enum_names(VideoCodec) { return json::EnumNames<3>{"VideoCodec", {"h264", "hevc", "av1"}}; }

}  // namespace ovist_protocol::settings
