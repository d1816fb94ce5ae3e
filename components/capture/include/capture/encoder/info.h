// How the kept encoders are described to clients (`EncoderInfo`) and which one the status, the
// CPU fallback and a capture use. Blocking only for the element lookup of `encoder_info`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "capture/encoder/candidates.h"
#include "protocol/settings/capture_settings.h"
#include "protocol/status/encoder_info.h"

namespace ovist_capture::encoder {

using ovist_protocol::settings::EncoderPreference;
using ovist_protocol::status::EncoderInfo;

// A display adapter's LUID -> its name.
using AdapterNames = std::map<std::int64_t, std::string>;

// The candidate's record: named "{adapter} · {family label}" when its element reports an
// `adapter-luid` found in `adapters`, else the family label alone. A VA-API row's vendor is amd
// when its render node is an AMD device, else intel.
EncoderInfo encoder_info(const EncoderCandidate& candidate, const AdapterNames& adapters);

// The records of the list in order, merging those of equal name and vendor (codecs appended,
// the first element kept).
std::vector<EncoderInfo> encoder_infos(std::span<const EncoderCandidate> candidates, const AdapterNames& adapters);

// The first merged record of the kept GPU encoders; none without one.
std::optional<EncoderInfo> hardware_encoder(std::span<const EncoderCandidate> kept, const AdapterNames& adapters);

// The first software AV1 encoder, else the first software H.264 one (x264 before OpenH264).
std::optional<EncoderInfo> cpu_encoder(std::span<const EncoderCandidate> kept, const AdapterNames& adapters);

// The encoder a capture uses. cpu: the first software AV1, else the first software H.264
// encoder (the codec is not consulted; x265 is never chosen). hardware: the first GPU encoder of
// `codec`, else of HEVC, else any; never a software one. None means "no working video encoder".
std::optional<EncoderCandidate> capture_encoder(std::span<const EncoderCandidate> kept, EncoderPreference preference,
                                                VideoCodec codec);

// The vendor of a VA-API render node ("/dev/dri/renderD128") from its PCI vendor id under
// `sysfs_drm` (normally /sys/class/drm): amd for 0x1002, else intel.
EncoderVendor va_vendor(const std::filesystem::path& sysfs_drm, std::string_view render_node);

}  // namespace ovist_capture::encoder
