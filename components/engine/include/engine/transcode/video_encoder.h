// The video encoders of the media framework and how one request (bitrates, keyframe interval,
// constant or variable bitrate, real-time or quality tuning) becomes each family's element
// properties. The capture graph and encoder discovery use it, and later the exports. Every call
// blocks on the caller's thread; nothing keeps state between calls.
#pragma once

#include <gst/gst.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/transcode/pipeline.h"
#include "protocol/settings/video_codec.h"
#include "protocol/status/encoder_info.h"

namespace ovist_engine::transcode {

using ovist_protocol::settings::VideoCodec;
using ovist_protocol::status::EncoderVendor;

// Decides the property set of an encoder.
enum class EncoderFamily { Nvenc, VaApi, X264, X265, OpenH264, SvtAv1 };

// "NVENC", "VA-API", "x264", "x265", "OpenH264", "SVT-AV1".
std::string_view family_label(EncoderFamily family);

// One encoder the system may use; plain, copied freely, usually a row of a static table.
struct EncoderCandidate {
  const char* element = "";  // element factory name, static text
  EncoderFamily family = EncoderFamily::X264;
  EncoderVendor vendor = EncoderVendor::software;
  VideoCodec codec = VideoCodec::h264;
  // True when the encoder takes frames in system memory (every encoder here does).
  bool system_memory = true;

  bool operator==(const EncoderCandidate& o) const {
    return std::string_view(element) == std::string_view(o.element) && family == o.family && vendor == o.vendor &&
           codec == o.codec && system_memory == o.system_memory;
  }
};

// The VA-API encoders, the GPU encoders of Intel and AMD. Their vendor is a placeholder: the
// capture reads the device's own from its render node.
inline constexpr EncoderCandidate kVaH265{"vah265enc", EncoderFamily::VaApi, EncoderVendor::intel, VideoCodec::hevc,
                                          true};
inline constexpr EncoderCandidate kVaH264{"vah264enc", EncoderFamily::VaApi, EncoderVendor::intel, VideoCodec::h264,
                                          true};

// The request handed to `configure`.
struct EncoderSettings {
  std::uint32_t target_kbps = 0;
  std::uint32_t max_kbps = 0;  // peak; below the target it is raised to the target
  std::uint32_t gop = 0;       // frames between keyframes; 0 counts as 1
  bool variable_bitrate = false;
  bool quality = false;  // slower quality tuning (exports); false is real time (capture, probes)
};

// A value nick (or name) of an enumeration or flags property.
struct EnumNick {
  std::string nick;
  bool operator==(const EnumNick&) const = default;
};

// One property assignment: a signed 64-bit integer, a boolean, an enumeration nick or a string.
using PropertyValue = std::variant<std::int64_t, bool, EnumNick, std::string>;

struct PropertyAssignment {
  std::string name;
  PropertyValue value;
  bool operator==(const PropertyAssignment&) const = default;
};

// The properties `configure` sets for this family, in order, after normalising the settings.
// `logical_processors` is the machine's count (0 when unknown), used for thread counts.
std::vector<PropertyAssignment> encoder_properties(const EncoderCandidate& candidate, const EncoderSettings& settings,
                                                   unsigned logical_processors);

// Of those, the ones that carry the bitrate (rate targets and the buffer sized by them): what a
// running encoder is given again when the picture it encodes changes size.
std::vector<PropertyAssignment> rate_properties(const EncoderCandidate& candidate, const EncoderSettings& settings);

// Makes the candidate's element (a floating reference) and sets its properties. Fails only with
// `MissingElement` when the factory is not installed; absent or mistyped properties are skipped.
EngineResult<GstElement*> configure(const EncoderCandidate& candidate, const EncoderSettings& settings);

// Sets the property when the element has it and the value fits: integers are clamped to the
// property's range; a nick names an enumeration value, or one flag of a flags property. What
// cannot be set is logged under `ovist_engine::transcode::encoders` and skipped.
void set_property_checked(GstElement* element, std::string_view property, const PropertyValue& value);

// The caps of the capsfilter after the encoder (owned by the caller), or nullptr for none:
// H.264 High except OpenH264, H.265 Main except x265, nothing for AV1.
GstCaps* profile_caps(const EncoderCandidate& candidate);

// The raw format the encoder is fed: "NV12" when its sink template takes NV12, else "I420"
// (also when the factory is not installed).
std::string_view encode_format(const EncoderCandidate& candidate);

// How long the test encode of `probe` may take.
inline constexpr std::chrono::seconds kProbeTimeLimit{10};

// Whether a two-frame test encode with this encoder runs to its end within `time_limit`. Never
// fails; false at once when the factory is not installed.
bool probe(const EncoderCandidate& candidate, std::chrono::nanoseconds time_limit = kProbeTimeLimit);

// The elements (link order, owned by the caller) that carry frames from the source's memory to
// the encoder's. Every source and encoder here uses system memory, so the list is empty.
EngineResult<std::vector<GstElement*>> memory_adapter(bool source_system_memory, bool encoder_system_memory);

}  // namespace ovist_engine::transcode
