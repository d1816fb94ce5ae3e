// Encoder records for clients and the three selection rules over the kept list.
#include "capture/encoder/info.h"

#include <fmt/format.h>
#include <gst/gst.h>

#include <algorithm>
#include <fstream>

namespace ovist_capture::encoder {

namespace {

// Turns kept encoder candidates into the records clients see and chooses the candidate to use. To
// build a record, the GStreamer element is created briefly and asked for its adapter LUID and
// device path, from which the name and the VA-API vendor follow. Records that come out with the
// same name and vendor are merged into one with several codecs. The choices depend on the order of
// the kept list, as the first match wins.
constexpr const char* kDefaultRenderNode = "/dev/dri/renderD128";

// A field stays empty when the element can't be created or lacks the property; encoder_info then
// uses the plain family label or the default render node.
struct Looked {
  std::optional<std::int64_t> luid;
  std::optional<std::string> device_path;
};

// Reads what the element itself tells of its device; the element is released at once.
Looked look_up(const EncoderCandidate& candidate) {
  Looked out;
  GstElementFactory* factory = gst_element_factory_find(candidate.element);
  if (!factory) return out;
  GstElement* element = gst_element_factory_create(factory, nullptr);
  gst_object_unref(factory);
  if (!element) return out;
  // A new element carries a floating reference; sinking it makes it ours, so the final unref frees
  // the element.
  gst_object_ref_sink(element);
  GObjectClass* klass = G_OBJECT_GET_CLASS(element);
  if (GParamSpec* spec = g_object_class_find_property(klass, "adapter-luid")) {
    GValue value = G_VALUE_INIT;
    GValue as_int = G_VALUE_INIT;
    // The value is read in the property's own type and then converted to int64, so no particular
    // integer width is assumed.
    g_value_init(&value, G_PARAM_SPEC_VALUE_TYPE(spec));
    g_object_get_property(G_OBJECT(element), "adapter-luid", &value);
    g_value_init(&as_int, G_TYPE_INT64);
    if (g_value_transform(&value, &as_int)) out.luid = g_value_get_int64(&as_int);
    g_value_unset(&as_int);
    g_value_unset(&value);
  }
  // The type check matters because g_object_get writes through the pointer according to the
  // property's type, and `path` can only take a string.
  if (GParamSpec* spec = g_object_class_find_property(klass, "device-path");
      spec && G_PARAM_SPEC_VALUE_TYPE(spec) == G_TYPE_STRING) {
    gchar* path = nullptr;
    g_object_get(element, "device-path", &path, nullptr);
    if (path && *path) out.device_path = path;
    g_free(path);
  }
  gst_object_unref(element);
  return out;
}

std::optional<EncoderCandidate> first_where(std::span<const EncoderCandidate> kept, bool hardware,
                                            std::optional<VideoCodec> codec) {
  for (const EncoderCandidate& c : kept) {
    if (is_hardware(c) != hardware) continue;
    if (codec && c.codec != *codec) continue;
    return c;
  }
  return std::nullopt;
}

// AV1 goes before H.264; a software row of another codec is not chosen.
std::optional<EncoderCandidate> software_choice(std::span<const EncoderCandidate> kept) {
  if (auto av1 = first_where(kept, false, VideoCodec::av1)) return av1;
  return first_where(kept, false, VideoCodec::h264);
}

}  // namespace

EncoderVendor va_vendor(const std::filesystem::path& sysfs_drm, std::string_view render_node) {
  // Only the last path component is kept: /dev/dri/renderD129 leads to renderD129/device/vendor
  // under `sysfs_drm`.
  const std::filesystem::path node = std::filesystem::path(render_node).filename();
  if (node.empty() || node == "." || node == "..") return EncoderVendor::intel;
  // direct read: a value of the kernel (sysfs), one word
  std::ifstream in(sysfs_drm / node / "device" / "vendor");
  // Stays empty when the file can't be read, so the result is then intel, as for every id but
  // 0x1002.
  std::string id;
  in >> id;
  std::transform(id.begin(), id.end(), id.begin(), [](unsigned char ch) { return std::tolower(ch); });
  return id == "0x1002" ? EncoderVendor::amd : EncoderVendor::intel;
}

EncoderInfo encoder_info(const EncoderCandidate& candidate, const AdapterNames& adapters) {
  const Looked looked = look_up(candidate);
  std::optional<std::string> adapter;
  if (looked.luid && !adapters.empty()) {
    if (auto it = adapters.find(*looked.luid); it != adapters.end()) adapter = it->second;
  }
  EncoderInfo info;
  info.name = adapter ? fmt::format("{} \u00b7 {}", *adapter, family_label(candidate.family))
                      : std::string(family_label(candidate.family));
  info.vendor = candidate.vendor;
  if (candidate.family == EncoderFamily::VaApi) {
    info.vendor = va_vendor("/sys/class/drm", looked.device_path.value_or(kDefaultRenderNode));
  }
  info.codecs = {candidate.codec};
  info.element = candidate.element;
  return info;
}

std::vector<EncoderInfo> encoder_infos(std::span<const EncoderCandidate> candidates, const AdapterNames& adapters) {
  std::vector<EncoderInfo> out;
  for (const EncoderCandidate& c : candidates) {
    EncoderInfo info = encoder_info(c, adapters);
    // An H.264 and an HEVC row of one family on one adapter end up as one record with both codecs;
    // its element remains that of the first row.
    auto same = std::find_if(out.begin(), out.end(),
                             [&](const EncoderInfo& o) { return o.name == info.name && o.vendor == info.vendor; });
    if (same != out.end()) {
      same->codecs.push_back(c.codec);
    } else {
      out.push_back(std::move(info));
    }
  }
  return out;
}

// Merging comes before the pick, so the codecs of the first record also cover later rows with the
// same name and vendor.
std::optional<EncoderInfo> hardware_encoder(std::span<const EncoderCandidate> kept, const AdapterNames& adapters) {
  std::vector<EncoderCandidate> hardware;
  std::copy_if(kept.begin(), kept.end(), std::back_inserter(hardware), is_hardware);
  auto infos = encoder_infos(hardware, adapters);
  if (infos.empty()) return std::nullopt;
  return infos.front();
}

// Not merged, unlike hardware_encoder: the record lists just the chosen codec.
std::optional<EncoderInfo> cpu_encoder(std::span<const EncoderCandidate> kept, const AdapterNames& adapters) {
  auto chosen = software_choice(kept);
  if (!chosen) return std::nullopt;
  return encoder_info(*chosen, adapters);
}

std::optional<EncoderCandidate> capture_encoder(std::span<const EncoderCandidate> kept, EncoderPreference preference,
                                                VideoCodec codec) {
  if (preference == EncoderPreference::cpu) return software_choice(kept);
  // The codec of the result can differ from the one asked for: AV1 with only hardware H.264 and
  // HEVC kept gives HEVC. Without a hardware row the result is empty, with no fall back to
  // software.
  if (auto exact = first_where(kept, true, codec)) return exact;
  if (auto hevc = first_where(kept, true, VideoCodec::hevc)) return hevc;
  return first_where(kept, true, std::nullopt);
}

}  // namespace ovist_capture::encoder
