// Throughput of the running capture over one snapshot interval.
#pragma once

#include <cstdint>
#include <string_view>

#include "protocol/json.h"

namespace ovist_protocol::status {

namespace json = ovist_protocol::json;

struct CaptureStats {
  float fps = 0;
  std::uint64_t dropped_frames = 0;
  float encode_ms_per_frame = 0;
  std::uint32_t bitrate_kbps = 0;

  static constexpr std::string_view kJsonName = "CaptureStats";
  static constexpr auto fields() {
    using S = CaptureStats;
    return json::fields(json::field("fps", &S::fps), json::field("droppedFrames", &S::dropped_frames),
                        json::field("encodeMsPerFrame", &S::encode_ms_per_frame),
                        json::field("bitrateKbps", &S::bitrate_kbps));
  }
  bool operator==(const CaptureStats&) const = default;
};

}  // namespace ovist_protocol::status

// Instantiated once, in the protocol library.
namespace ovist_protocol::json {
extern template struct RecordCodec<status::CaptureStats>;
}  // namespace ovist_protocol::json
