// Video encoder families: the property table of each, the tolerant property setter, profile
// caps, the raw input format and the two-frame test encode.
#include "engine/transcode/video_encoder.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>

#include "runtime/log.h"

namespace ovist_engine::transcode {

namespace {

constexpr const char* kLog = "ovist_engine::transcode::encoders";

PropertyAssignment int_prop(const char* name, std::int64_t v) { return {name, PropertyValue{v}}; }
PropertyAssignment bool_prop(const char* name, bool v) { return {name, PropertyValue{v}}; }
// The EnumNick wrapper keeps a nick apart from plain text, so set_property_checked sends it to
// set_nick and not to the string branch.
PropertyAssignment enum_prop(const char* name, const char* nick) { return {name, PropertyValue{EnumNick{nick}}}; }
PropertyAssignment string_prop(const char* name, const char* text) {
  return {name, PropertyValue{std::string(text)}};
}

// Half the logical processors, at least 2 and at most 4 (2 when the count is unknown).
std::int64_t encoder_threads(unsigned logical_processors) {
  // 12 processors give 6, held to 4; 6 give 3; an unknown count arrives as 0 and gives 2.
  return std::clamp<std::int64_t>(logical_processors / 2, 2, 4);
}

std::string object_name(GstElement* element) {
  // A std::string must not be built from a null pointer, so a missing name becomes an empty one.
  const gchar* name = GST_OBJECT_NAME(element);
  return name ? name : "";
}

// Logging is the whole reaction: the property keeps the value it had and the encoder is still
// used.
void unexpected_type(GstElement* element, std::string_view property, GType type) {
  OVIST_LOG_WARN(kLog, "unexpected property type", {"element", object_name(element)}, {"property", property},
                 {"ty", g_type_name(type)});
}

// Sets an integer on an integer or double property, clamped to the type and then to the
// property's own range (the framework refuses out-of-range values).
void set_int(GstElement* element, std::string_view property, GParamSpec* spec, std::int64_t v) {
  const GType type = G_PARAM_SPEC_VALUE_TYPE(spec);
  GValue value = G_VALUE_INIT;
  g_value_init(&value, type);
  // The value carries the property's exact type, while the switch goes by the fundamental type
  // behind it, which decides the matching setter and range struct.
  switch (G_TYPE_FUNDAMENTAL(type)) {
    case G_TYPE_INT: {
      auto* s = G_PARAM_SPEC_INT(spec);
      // The clamp happens on the 64-bit number, before narrowing. 5,000,000,000 on an int property
      // becomes the property's maximum instead of wrapping round to some other number.
      g_value_set_int(&value, static_cast<gint>(std::clamp<std::int64_t>(v, s->minimum, s->maximum)));
      break;
    }
    case G_TYPE_UINT: {
      auto* s = G_PARAM_SPEC_UINT(spec);
      g_value_set_uint(&value, static_cast<guint>(std::clamp<std::int64_t>(v, s->minimum, s->maximum)));
      break;
    }
    case G_TYPE_INT64: {
      auto* s = G_PARAM_SPEC_INT64(spec);
      g_value_set_int64(&value, std::clamp<gint64>(v, s->minimum, s->maximum));
      break;
    }
    case G_TYPE_UINT64: {
      auto* s = G_PARAM_SPEC_UINT64(spec);
      // A negative number is turned into 0 first; cast directly it would become a huge unsigned
      // one and end at the maximum instead of the minimum.
      const guint64 u = v < 0 ? 0 : static_cast<guint64>(v);
      g_value_set_uint64(&value, std::clamp<guint64>(u, s->minimum, s->maximum));
      break;
    }
    case G_TYPE_DOUBLE: {
      auto* s = G_PARAM_SPEC_DOUBLE(spec);
      g_value_set_double(&value, std::clamp(static_cast<double>(v), s->minimum, s->maximum));
      break;
    }
    default:
      // The value was initialised before the switch, so this early return has to release it too.
      g_value_unset(&value);
      unexpected_type(element, property, type);
      return;
  }
  // Uses the name from the spec, which is null-terminated; a string_view need not be.
  g_object_set_property(G_OBJECT(element), spec->name, &value);
  g_value_unset(&value);
}

void lacks_enum_value(GstElement* element, std::string_view property, std::string_view nick) {
  OVIST_LOG_DEBUG(kLog, "encoder lacks enum value", {"element", object_name(element)}, {"property", property},
                  {"value", nick});
}

// An enumeration value by nick, then by name; for a flags property the one flag so named.
void set_nick(GstElement* element, std::string_view property, GParamSpec* spec, const std::string& nick) {
  const GType type = G_PARAM_SPEC_VALUE_TYPE(spec);
  GValue value = G_VALUE_INIT;
  if (G_TYPE_IS_ENUM(type)) {
    // The found entry lies in the class's own table, so the class stays referenced until the
    // number has been copied into the value.
    auto* klass = static_cast<GEnumClass*>(g_type_class_ref(type));
    const GEnumValue* found = g_enum_get_value_by_nick(klass, nick.c_str());
    if (!found) found = g_enum_get_value_by_name(klass, nick.c_str());
    if (found) {
      g_value_init(&value, type);
      g_value_set_enum(&value, found->value);
    }
    g_type_class_unref(klass);
  } else if (G_TYPE_IS_FLAGS(type)) {
    auto* klass = static_cast<GFlagsClass*>(g_type_class_ref(type));
    const GFlagsValue* found = g_flags_get_value_by_nick(klass, nick.c_str());
    if (!found) found = g_flags_get_value_by_name(klass, nick.c_str());
    if (found) {
      g_value_init(&value, type);
      g_value_set_flags(&value, found->value);
    }
    g_type_class_unref(klass);
  }
  // The value is still uninitialised in two cases: the nick is unknown, or the property is neither
  // an enumeration nor flags. Both end in the same debug line and leave the property alone.
  if (!G_IS_VALUE(&value)) {
    lacks_enum_value(element, property, nick);
    return;
  }
  g_object_set_property(G_OBJECT(element), spec->name, &value);
  g_value_unset(&value);
}

void discard(GstElement* element) {
  gst_object_ref_sink(element);
  gst_object_unref(element);
}

}  // namespace

// There is no default label, so a compiler can warn when a new family has no case here. The empty
// string answers a number outside the enumeration.
std::string_view family_label(EncoderFamily family) {
  switch (family) {
    case EncoderFamily::Nvenc:
      return "NVENC";
    case EncoderFamily::VaApi:
      return "VA-API";
    case EncoderFamily::X264:
      return "x264";
    case EncoderFamily::X265:
      return "x265";
    case EncoderFamily::OpenH264:
      return "OpenH264";
    case EncoderFamily::SvtAv1:
      return "SVT-AV1";
  }
  return "";
}

// Builds a plain list and touches no element; configure applies it and rate_properties filters it.
// Settings are in kbps and each case converts to the unit its element expects. Names must match
// the element's properties exactly, because set_property_checked merely logs and skips one it
// cannot find.
std::vector<PropertyAssignment> encoder_properties(const EncoderCandidate& candidate, const EncoderSettings& settings,
                                                   unsigned logical_processors) {
  const std::int64_t target = settings.target_kbps;
  // The peak never lies below the target: a target of 6000 with a maximum of 4000 gives a peak of
  // 6000.
  const std::int64_t peak = std::max(settings.target_kbps, settings.max_kbps);
  // A GOP of 0 counts as 1, which also keeps the gop - 1 of the SVT-AV1 case from going negative.
  const std::int64_t gop = std::max<std::uint32_t>(settings.gop, 1);
  const bool vbr = settings.variable_bitrate;
  const bool quality = settings.quality;
  std::vector<PropertyAssignment> out;
  switch (candidate.family) {
    case EncoderFamily::Nvenc:
      out.push_back(enum_prop("rc-mode", vbr ? "vbr" : "cbr"));
      out.push_back(int_prop("bitrate", target));
      if (vbr) out.push_back(int_prop("max-bitrate", peak));
      // The buffer is measured in kilobits, so the same number as the bitrate makes it one second
      // long at the target rate.
      out.push_back(int_prop("vbv-buffer-size", target));
      out.push_back(int_prop("gop-size", gop));
      // Without B-frames, frames leave the encoder in the order they are shown, and none waits for
      // a later one.
      out.push_back(int_prop("bframes", 0));
      out.push_back(bool_prop("spatial-aq", true));
      // The quality branch buys detail with delay: a second pass and 16 frames of lookahead. The
      // other one turns lookahead off so that frames come out at once.
      if (quality) {
        out.push_back(enum_prop("preset", "p6"));
        out.push_back(enum_prop("tune", "high-quality"));
        out.push_back(enum_prop("multi-pass", "two-pass-quarter"));
        out.push_back(int_prop("rc-lookahead", 16));
        out.push_back(bool_prop("temporal-aq", true));
      } else {
        out.push_back(enum_prop("preset", "p4"));
        out.push_back(enum_prop("tune", "low-latency"));
        out.push_back(bool_prop("zerolatency", true));
        out.push_back(int_prop("rc-lookahead", 0));
      }
      break;
    case EncoderFamily::VaApi:
      // Under VBR the bitrate is the peak and the target a percentage of it.
      out.push_back(enum_prop("rate-control", vbr ? "vbr" : "cbr"));
      out.push_back(int_prop("bitrate", vbr ? peak : target));
      if (vbr) {
        // Adding half the peak rounds to the nearest percent. Target 4000 and peak 6000 give
        // (400000 + 3000) / 6000 = 67, where plain division would give 66. A peak of 0 skips the
        // division.
        const std::int64_t percent = peak > 0 ? (target * 100 + peak / 2) / peak : 100;
        out.push_back(int_prop("target-percentage", percent));
      }
      out.push_back(int_prop("key-int-max", gop));
      out.push_back(int_prop("b-frames", 0));
      // The scale runs from 1 for best quality to 7 for highest speed.
      out.push_back(int_prop("target-usage", quality ? 1 : 7));
      break;
    case EncoderFamily::X264:
      out.push_back(int_prop("bitrate", target));
      // This family runs at a constant rate whatever variable_bitrate says, and the peak is not
      // used.
      out.push_back(enum_prop("pass", "cbr"));
      // The capacity is given in milliseconds, so this is one second of buffer and does not change
      // with the bitrate.
      out.push_back(int_prop("vbv-buf-capacity", 1000));
      out.push_back(int_prop("key-int-max", gop));
      out.push_back(int_prop("bframes", 0));
      if (quality) {
        out.push_back(enum_prop("speed-preset", "medium"));
      } else {
        out.push_back(enum_prop("speed-preset", "veryfast"));
        out.push_back(enum_prop("tune", "zerolatency"));
      }
      break;
    case EncoderFamily::X265:
      // As with x264, the target is the single rate passed on; peak and variable_bitrate have no
      // effect here.
      out.push_back(int_prop("bitrate", target));
      out.push_back(int_prop("key-int-max", gop));
      if (quality) {
        out.push_back(enum_prop("speed-preset", "medium"));
      } else {
        out.push_back(enum_prop("speed-preset", "veryfast"));
        out.push_back(enum_prop("tune", "zerolatency"));
      }
      break;
    case EncoderFamily::OpenH264:
      // This element counts in bits per second: 4000 kbps becomes 4,000,000. The product is
      // 64-bit, and set_int later holds it to the property's range.
      out.push_back(int_prop("bitrate", target * 1000));
      out.push_back(int_prop("max-bitrate", peak * 1000));
      out.push_back(int_prop("gop-size", gop));
      out.push_back(enum_prop("rate-control", "bitrate"));
      if (quality) {
        out.push_back(enum_prop("complexity", "high"));
      } else {
        // The same number is used for threads and slices, so that each thread can have a slice of
        // the picture to work on.
        const std::int64_t threads = encoder_threads(logical_processors);
        out.push_back(enum_prop("complexity", "low"));
        out.push_back(int_prop("multi-thread", threads));
        out.push_back(enum_prop("slice-mode", "n-slices"));
        out.push_back(int_prop("num-slices", threads));
      }
      break;
    case EncoderFamily::SvtAv1:
      out.push_back(int_prop("target-bitrate", target));
      // Passed as one less than the GOP, the number of frames between two intra frames: 60 becomes
      // 59, and 1 becomes 0.
      out.push_back(int_prop("intra-period-length", gop - 1));
      if (quality) {
        out.push_back(int_prop("preset", 7));
        // In SVT-AV1's own parameters rc=2 is constant bitrate. Here it is added just when
        // variable bitrate is off; the low-latency branch below sets it in both cases, together
        // with the low-delay prediction structure.
        if (!vbr) out.push_back(string_prop("parameters-string", "rc=2"));
      } else {
        out.push_back(int_prop("preset", 10));
        out.push_back(int_prop("logical-processors", encoder_threads(logical_processors)));
        out.push_back(string_prop("parameters-string", "pred-struct=1:rc=2"));
      }
      break;
  }
  return out;
}

std::vector<PropertyAssignment> rate_properties(const EncoderCandidate& candidate, const EncoderSettings& settings) {
  // Going through the full table keeps units and formulas the same as at configure time. The
  // processor count can be 0 because the thread settings that depend on it are filtered out below.
  auto out = encoder_properties(candidate, settings, 0);
  std::erase_if(out, [](const PropertyAssignment& p) {
    static constexpr std::string_view kRate[] = {"bitrate", "max-bitrate", "target-bitrate", "target-percentage",
                                                 "vbv-buffer-size"};
    // True means erase, so what survives is the names in the list. For OpenH264 that is bitrate
    // and max-bitrate; rate-control and gop-size go.
    return std::find(std::begin(kRate), std::end(kRate), p.name) == std::end(kRate);
  });
  return out;
}

// Looks the property up before setting it, since element versions differ in what they offer.
// Nothing is reported back: an absent property, a wrong type or an unknown nick is logged and the
// rest of the settings still apply.
void set_property_checked(GstElement* element, std::string_view property, const PropertyValue& value) {
  const std::string name(property);
  GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(element), name.c_str());
  if (!spec) {
    OVIST_LOG_DEBUG(kLog, "encoder lacks property", {"element", object_name(element)}, {"property", property});
    return;
  }
  const GType type = G_PARAM_SPEC_VALUE_TYPE(spec);
  if (const auto* v = std::get_if<std::int64_t>(&value)) {
    // No type test here, unlike the bool and string branches, because set_int accepts several
    // number types and rejects the others itself.
    set_int(element, property, spec, *v);
  } else if (const auto* b = std::get_if<bool>(&value)) {
    if (type != G_TYPE_BOOLEAN) return unexpected_type(element, property, type);
    g_object_set(G_OBJECT(element), name.c_str(), static_cast<gboolean>(*b), nullptr);
  } else if (const auto* nick = std::get_if<EnumNick>(&value)) {
    set_nick(element, property, spec, nick->nick);
  } else if (const auto* text = std::get_if<std::string>(&value)) {
    if (type != G_TYPE_STRING) return unexpected_type(element, property, type);
    g_object_set(G_OBJECT(element), name.c_str(), text->c_str(), nullptr);
  }
}

// The new element is in no bin yet, so the caller has to add it to one or release it. The table
// gets this machine's processor count, which may be 0 when the system cannot tell; encoder_threads
// then settles on 2.
EngineResult<GstElement*> configure(const EncoderCandidate& candidate, const EncoderSettings& settings) {
  auto made = element(candidate.element);
  if (!made) return std::unexpected(made.error());
  for (const auto& p : encoder_properties(candidate, settings, std::thread::hardware_concurrency())) {
    set_property_checked(*made, p.name, p.value);
  }
  return *made;
}

// Callers must be ready for null, which stands for no profile restriction: OpenH264, x265 and AV1
// give it. Other caps are new, and the caller owns the reference.
GstCaps* profile_caps(const EncoderCandidate& candidate) {
  switch (candidate.codec) {
    case VideoCodec::h264:
      if (candidate.family == EncoderFamily::OpenH264) return nullptr;
      return gst_caps_new_simple("video/x-h264", "profile", G_TYPE_STRING, "high", nullptr);
    case VideoCodec::hevc:
      if (candidate.family == EncoderFamily::X265) return nullptr;
      return gst_caps_new_simple("video/x-h265", "profile", G_TYPE_STRING, "main", nullptr);
    case VideoCodec::av1:
      return nullptr;
  }
  return nullptr;
}

// Reads the factory's static pad templates, so no encoder has to be created to answer. NV12 wins
// as soon as one sink template can take it; otherwise, and when the element is not installed, the
// answer is I420. The views point at literals and stay valid.
std::string_view encode_format(const EncoderCandidate& candidate) {
  GstElementFactory* factory = gst_element_factory_find(candidate.element);
  if (!factory) return "I420";
  GstCaps* nv12 = gst_caps_from_string("video/x-raw, format=(string)NV12");
  bool takes_nv12 = false;
  for (const GList* l = gst_element_factory_get_static_pad_templates(factory); l && !takes_nv12; l = l->next) {
    auto* templ = static_cast<GstStaticPadTemplate*>(l->data);
    if (templ->direction != GST_PAD_SINK) continue;
    // This returns a new reference each time round, released below before the loop can end.
    GstCaps* caps = gst_static_caps_get(&templ->static_caps);
    takes_nv12 = caps && gst_caps_can_intersect(caps, nv12);
    if (caps) gst_caps_unref(caps);
  }
  gst_caps_unref(nv12);
  gst_object_unref(factory);
  return takes_nv12 ? "NV12" : "I420";
}

// Both flags are ignored and the list is always empty. Callers still handle an error and take over
// the elements of the list, as probe does.
EngineResult<std::vector<GstElement*>> memory_adapter(bool /*source_system_memory*/,
                                                      bool /*encoder_system_memory*/) {
  return std::vector<GstElement*>{};
}

// Shows that the encoder works on this machine, not just that its plugin is present: a test
// pipeline must be built, linked and run to the end within the time limit. Any failure on the way
// gives false without a reason. A missing plugin is answered before a pipeline exists.
bool probe(const EncoderCandidate& candidate, std::chrono::nanoseconds time_limit) {
  GstElementFactory* factory = gst_element_factory_find(candidate.element);
  if (!factory) return false;
  gst_object_unref(factory);

  GstElement* pipeline = gst_pipeline_new(nullptr);
  std::vector<GstElement*> chain;
  // Adds an element to the pipeline at once, so every failure below only drops the pipeline.
  auto add = [&](EngineResult<GstElement*> made) {
    // Takes the result unopened, so a failed creation and a failed add look the same to build, and
    // it can pass element(...) straight in.
    if (!made) return false;
    if (!gst_bin_add(GST_BIN(pipeline), *made)) {
      discard(*made);
      return false;
    }
    chain.push_back(*made);
    return true;
  };
  auto build = [&]() -> bool {
    auto src = element("videotestsrc");
    // After two buffers the source sends end of stream, which is what lets the run finish by
    // itself.
    if (src) g_object_set(*src, "num-buffers", 2, nullptr);
    if (!add(src)) return false;
    auto filter = element("capsfilter");
    if (filter) {
      GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "NV12", "width", G_TYPE_INT, 640,
                                          "height", G_TYPE_INT, 360, "framerate", GST_TYPE_FRACTION, 30, 1, nullptr);
      g_object_set(*filter, "caps", caps, nullptr);
      gst_caps_unref(caps);
    }
    if (!add(filter)) return false;
    auto adapter = memory_adapter(true, candidate.system_memory);
    if (!adapter) return false;
    bool added = true;
    // Once one add has failed, the remaining elements have no owner, so they are released one by
    // one instead of being skipped.
    for (GstElement* e : *adapter) {
      if (added) {
        added = add(e);
      } else {
        discard(e);
      }
    }
    if (!added) return false;
    // The filter above fixes the input at NV12; the converter lets a system-memory encoder that
    // wants another format, such as I420, still pass.
    if (candidate.system_memory && !add(element("videoconvert"))) return false;
    // These take the low-latency path of the property table. For VA-API they mean a bitrate of
    // 1500 and a target percentage of (100000 + 750) / 1500 = 67.
    const EncoderSettings settings{.target_kbps = 1000, .max_kbps = 1500, .gop = 30, .variable_bitrate = true,
                                   .quality = false};
    if (!add(configure(candidate, settings))) return false;
    if (!add(element("fakesink"))) return false;
    // Linking waits until the elements share the pipeline as parent, and follows the order in
    // which add stored them.
    for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
      if (!gst_element_link(chain[i], chain[i + 1])) return false;
    }
    return true;
  };
  bool ok = build();
  if (ok) {
    // Nothing here sets the flag; it is passed because run_pipeline takes one. The run is bounded
    // by time_limit, with the stall limit left off.
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    ok = run_pipeline(pipeline, std::nullopt, {}, cancel, RunLimits{.time_limit = time_limit, .stall_limit = std::nullopt})
             .has_value();
  }
  // Reached after success and failure alike. The pipeline must be in the NULL state before the
  // last reference goes, and it takes the added elements with it.
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  return ok;
}

}  // namespace ovist_engine::transcode
