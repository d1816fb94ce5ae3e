// The fixed table of encoder candidates, in order of preference: GPU encoders (NVENC, VA-API)
// first, then the software ones. Discovery walks it; "first" in every selection rule means first
// in this table.
#pragma once

#include <array>

#include "engine/transcode/video_encoder.h"

namespace ovist_capture::encoder {

using ovist_engine::transcode::EncoderCandidate;
using ovist_engine::transcode::EncoderFamily;
using ovist_engine::transcode::family_label;
using ovist_protocol::settings::VideoCodec;
using ovist_protocol::status::EncoderVendor;

inline constexpr std::array<EncoderCandidate, 8> kCandidates{{
    {"nvh265enc", EncoderFamily::Nvenc, EncoderVendor::nvidia, VideoCodec::hevc, true},
    {"nvh264enc", EncoderFamily::Nvenc, EncoderVendor::nvidia, VideoCodec::h264, true},
    ovist_engine::transcode::kVaH265,
    ovist_engine::transcode::kVaH264,
    {"svtav1enc", EncoderFamily::SvtAv1, EncoderVendor::software, VideoCodec::av1, true},
    {"x265enc", EncoderFamily::X265, EncoderVendor::software, VideoCodec::hevc, true},
    {"x264enc", EncoderFamily::X264, EncoderVendor::software, VideoCodec::h264, true},
    {"openh264enc", EncoderFamily::OpenH264, EncoderVendor::software, VideoCodec::h264, true},
}};

// A GPU encoder: every row whose vendor is not software.
constexpr bool is_hardware(const EncoderCandidate& c) { return c.vendor != EncoderVendor::software; }

}  // namespace ovist_capture::encoder
