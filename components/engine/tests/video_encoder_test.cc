// Video encoder families: the property tables, the tolerant setter on real elements, profile
// caps, the input format rule and the test encode with the encoders installed here.
#include "engine/transcode/video_encoder.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/log.h"
#include "support/captured_log.h"

namespace ovist_engine::transcode {
namespace {

using ovist_protocol::settings::VideoCodec;
using ovist_protocol::status::EncoderVendor;
using ovist_runtime::testing::CapturedLog;

// The property table tests use these candidates without creating an element, so the NVENC and
// VA-API tables are checked even where those encoders are not installed.
constexpr EncoderCandidate kNvh264{"nvh264enc", EncoderFamily::Nvenc, EncoderVendor::nvidia, VideoCodec::h264, true};
constexpr EncoderCandidate kNvh265{"nvh265enc", EncoderFamily::Nvenc, EncoderVendor::nvidia, VideoCodec::hevc, true};
constexpr EncoderCandidate kVah264{"vah264enc", EncoderFamily::VaApi, EncoderVendor::intel, VideoCodec::h264, true};
constexpr EncoderCandidate kSvt{"svtav1enc", EncoderFamily::SvtAv1, EncoderVendor::software, VideoCodec::av1, true};
constexpr EncoderCandidate kX265{"x265enc", EncoderFamily::X265, EncoderVendor::software, VideoCodec::hevc, true};
constexpr EncoderCandidate kX264{"x264enc", EncoderFamily::X264, EncoderVendor::software, VideoCodec::h264, true};
constexpr EncoderCandidate kOpenH264{"openh264enc", EncoderFamily::OpenH264, EncoderVendor::software,
                                     VideoCodec::h264, true};

// The fixed parameter type makes a plain literal such as 6000 a 64-bit integer value, the one
// integer kind the tables use for signed, unsigned, 32-bit and 64-bit properties alike.
PropertyAssignment i(const char* n, std::int64_t v) { return {n, PropertyValue{v}}; }
PropertyAssignment b(const char* n, bool v) { return {n, PropertyValue{v}}; }
// An enum nick and a string with the same text are different kinds of value: the setter looks a
// nick up in the property's enumeration and refuses a string for an integer property.
PropertyAssignment e(const char* n, const char* v) { return {n, PropertyValue{EnumNick{v}}}; }
PropertyAssignment s(const char* n, const char* v) { return {n, PropertyValue{std::string(v)}}; }

using Props = std::vector<PropertyAssignment>;

// The value assigned to `name`, if any.
std::optional<PropertyValue> find(const Props& props, std::string_view name) {
  // The first match wins. A missing name gives nullopt, which lets a test require that a property
  // was left out.
  for (const auto& p : props)
    if (p.name == name) return p.value;
  return std::nullopt;
}

TEST(EncoderProperties, FullTablesPerFamily) {
  const EncoderSettings live{.target_kbps = 6000, .max_kbps = 9000, .gop = 120, .variable_bitrate = true,
                             .quality = false};
  // The peak stays at 9000 although the bitrate is constant, to show what each family does with
  // it: NVENC leaves `max-bitrate` out, VA-API uses the 6000 target, and OpenH264 still gets
  // 9000000.
  const EncoderSettings export_cbr{.target_kbps = 6000, .max_kbps = 9000, .gop = 60, .variable_bitrate = false,
                                   .quality = true};
  struct Case {
    const char* what;
    EncoderCandidate candidate;
    EncoderSettings settings;
    // Passed in rather than read from the host, so the expected thread counts hold on any machine.
    // In this table it shows only in the live OpenH264 and SVT-AV1 rows: 8 gives 4, 6 gives 3.
    unsigned processors;
    Props expected;
  };
  // Units and meanings differ by family. OpenH264 takes bits per second, so 6000 becomes 6000000.
  // VA-API takes the peak as `bitrate` and the target as a rounded share of it: 6000 / 9000 gives
  // 67. SVT-AV1 counts the frames between key frames, so a gop of 120 becomes 119.
  const std::vector<Case> cases = {
      {"nvenc live", kNvh265, live, 8,
       {e("rc-mode", "vbr"), i("bitrate", 6000), i("max-bitrate", 9000), i("vbv-buffer-size", 6000),
        i("gop-size", 120), i("bframes", 0), b("spatial-aq", true), e("preset", "p4"), e("tune", "low-latency"),
        b("zerolatency", true), i("rc-lookahead", 0)}},
      {"nvenc quality cbr: no max-bitrate", kNvh264, export_cbr, 8,
       {e("rc-mode", "cbr"), i("bitrate", 6000), i("vbv-buffer-size", 6000), i("gop-size", 60), i("bframes", 0),
        b("spatial-aq", true), e("preset", "p6"), e("tune", "high-quality"), e("multi-pass", "two-pass-quarter"),
        i("rc-lookahead", 16), b("temporal-aq", true)}},
      {"va live: bitrate is the peak", kVah264, live, 8,
       {e("rate-control", "vbr"), i("bitrate", 9000), i("target-percentage", 67), i("key-int-max", 120),
        i("b-frames", 0), i("target-usage", 7)}},
      {"va quality cbr", kVah264, export_cbr, 8,
       {e("rate-control", "cbr"), i("bitrate", 6000), i("key-int-max", 60), i("b-frames", 0),
        i("target-usage", 1)}},
      {"x264 live: pass stays cbr", kX264, live, 8,
       {i("bitrate", 6000), e("pass", "cbr"), i("vbv-buf-capacity", 1000), i("key-int-max", 120), i("bframes", 0),
        e("speed-preset", "veryfast"), e("tune", "zerolatency")}},
      {"x264 quality", kX264, export_cbr, 8,
       {i("bitrate", 6000), e("pass", "cbr"), i("vbv-buf-capacity", 1000), i("key-int-max", 60), i("bframes", 0),
        e("speed-preset", "medium")}},
      {"x265 live", kX265, live, 8,
       {i("bitrate", 6000), i("key-int-max", 120), e("speed-preset", "veryfast"), e("tune", "zerolatency")}},
      {"openh264 live, 8 processors", kOpenH264, live, 8,
       {i("bitrate", 6000000), i("max-bitrate", 9000000), i("gop-size", 120), e("rate-control", "bitrate"),
        e("complexity", "low"), i("multi-thread", 4), e("slice-mode", "n-slices"), i("num-slices", 4)}},
      {"openh264 quality", kOpenH264, export_cbr, 8,
       {i("bitrate", 6000000), i("max-bitrate", 9000000), i("gop-size", 60), e("rate-control", "bitrate"),
        e("complexity", "high")}},
      {"svt-av1 live", kSvt, live, 6,
       {i("target-bitrate", 6000), i("intra-period-length", 119), i("preset", 10), i("logical-processors", 3),
        s("parameters-string", "pred-struct=1:rc=2")}},
      {"svt-av1 quality cbr", kSvt, export_cbr, 6,
       {i("target-bitrate", 6000), i("intra-period-length", 59), i("preset", 7), s("parameters-string", "rc=2")}},
  };
  for (const auto& c : cases) {
    // Whole vectors are compared, so a changed order of assignments fails as well as a changed,
    // extra or missing one.
    EXPECT_EQ(encoder_properties(c.candidate, c.settings, c.processors), c.expected) << c.what;
  }
}

TEST(EncoderProperties, NormalisesSettingsAndThreads) {
  // gop 0 counts as 1; a peak below the target is raised to it.
  const EncoderSettings odd{.target_kbps = 5000, .max_kbps = 1000, .gop = 0, .variable_bitrate = true,
                            .quality = true};
  // The gop is raised to 1 before SVT-AV1 subtracts one, which gives 0 and not -1; x264 below gets
  // the 1 itself.
  EXPECT_EQ(find(encoder_properties(kSvt, odd, 8), "intra-period-length"), PropertyValue{std::int64_t{0}});
  EXPECT_EQ(find(encoder_properties(kSvt, odd, 8), "parameters-string"), std::nullopt);  // quality VBR
  EXPECT_EQ(find(encoder_properties(kX264, odd, 8), "key-int-max"), PropertyValue{std::int64_t{1}});
  EXPECT_EQ(find(encoder_properties(kNvh264, odd, 8), "max-bitrate"), PropertyValue{std::int64_t{5000}});
  EXPECT_EQ(find(encoder_properties(kOpenH264, odd, 8), "max-bitrate"), PropertyValue{std::int64_t{5000000}});
  EXPECT_EQ(find(encoder_properties(kVah264, odd, 8), "bitrate"), PropertyValue{std::int64_t{5000}});
  // With the peak raised from 1000 to the 5000 target, the share is 5000 / 5000 = 100; the
  // unraised peak would have given 500.
  EXPECT_EQ(find(encoder_properties(kVah264, odd, 8), "target-percentage"), PropertyValue{std::int64_t{100}});

  const EncoderSettings live{.target_kbps = 1000, .max_kbps = 1500, .gop = 30, .variable_bitrate = true,
                             .quality = false};
  // Half the processors, kept within 2 to 4: 5 gives 2, 6 gives 3, 16 would give 8 and is cut to
  // 4, and 0 still gives 2. Both families must follow the same rule.
  for (auto [processors, threads] : std::vector<std::pair<unsigned, std::int64_t>>{{0, 2}, {1, 2}, {5, 2}, {6, 3},
                                                                                  {16, 4}, {64, 4}}) {
    EXPECT_EQ(find(encoder_properties(kOpenH264, live, processors), "num-slices"), PropertyValue{threads})
        << processors;
    EXPECT_EQ(find(encoder_properties(kSvt, live, processors), "logical-processors"), PropertyValue{threads})
        << processors;
  }
}

// Holds one owned reference to an element for the length of a test. `get` is null when the factory
// is not installed, so each test asserts it before use.
class Element {
 public:
  explicit Element(const char* factory) {
    EXPECT_TRUE(init());
    e_ = gst_element_factory_make(factory, nullptr);
    // A new element has a floating reference; sinking it makes this object the owner, so that the
    // destructor's unref balances it.
    if (e_) gst_object_ref_sink(e_);
  }
  ~Element() {
    if (e_) gst_object_unref(e_);
  }
  GstElement* get() const { return e_; }

 private:
  GstElement* e_ = nullptr;
};

// `T` must have the exact width of the property's C type, because `g_object_get` writes through an
// untyped pointer. Enumerations are read as `gint` and flags as `guint`; strings are read by hand
// since the caller must free them.
template <class T>
T read(GstElement* element, const char* property) {
  T v{};
  g_object_get(element, property, &v, nullptr);
  return v;
}

TEST(SetPropertyChecked, IntegersAreClampedToTheProperty) {
  Element src("videotestsrc");
  Element x264("x264enc");
  Element queue("queue");
  ASSERT_TRUE(src.get() && x264.get() && queue.get());
  // 5000000000 does not fit in 32 bits. A plain cast would keep the low bits and give 705032704,
  // so reading the maximum back shows clamping.
  set_property_checked(src.get(), "num-buffers", std::int64_t{5000000000});  // 32-bit signed
  EXPECT_EQ(read<gint>(src.get(), "num-buffers"), 2147483647);
  // The call before left the maximum in place, so reading -1 proves a write and not merely the
  // property's default.
  set_property_checked(src.get(), "num-buffers", std::int64_t{-5000000000});  // range starts at -1
  EXPECT_EQ(read<gint>(src.get(), "num-buffers"), -1);
  // Converted without a clamp, -1 would become 4294967295, the largest key frame distance instead
  // of the smallest.
  set_property_checked(x264.get(), "key-int-max", std::int64_t{-1});  // 32-bit unsigned
  EXPECT_EQ(read<guint>(x264.get(), "key-int-max"), 0u);
  set_property_checked(x264.get(), "vbv-buf-capacity", std::int64_t{20000});  // range 0..10000
  EXPECT_EQ(read<guint>(x264.get(), "vbv-buf-capacity"), 10000u);
  set_property_checked(src.get(), "timestamp-offset", std::int64_t{5000000000});  // 64-bit signed
  EXPECT_EQ(read<gint64>(src.get(), "timestamp-offset"), 5000000000);
  // The offset still holds 5000000000 from the call before, so 0 can only come from clamping this
  // value.
  set_property_checked(src.get(), "timestamp-offset", std::int64_t{-7});  // range starts at 0
  EXPECT_EQ(read<gint64>(src.get(), "timestamp-offset"), 0);
  set_property_checked(queue.get(), "max-size-time", std::int64_t{-3});  // 64-bit unsigned
  EXPECT_EQ(read<guint64>(queue.get(), "max-size-time"), 0u);
  set_property_checked(x264.get(), "ip-factor", std::int64_t{1});  // a float: not set
  EXPECT_FLOAT_EQ(read<gfloat>(x264.get(), "ip-factor"), 1.4f);
}

TEST(SetPropertyChecked, NicksNameEnumValuesAndFlags) {
  // Captures at debug level, since the lines about missing enum values are logged as DEBUG, and
  // must exist before the calls whose lines it counts.
  CapturedLog log("debug");
  Element x264("x264enc");
  ASSERT_TRUE(x264.get());
  set_property_checked(x264.get(), "pass", EnumNick{"quant"});
  EXPECT_EQ(read<gint>(x264.get(), "pass"), 4);
  // The lookup accepts the long value name too, not just the short nick.
  set_property_checked(x264.get(), "pass", EnumNick{"Constant Quality"});  // a value name
  EXPECT_EQ(read<gint>(x264.get(), "pass"), 5);
  // `tune` is a flags property: zerolatency must not be lost.
  set_property_checked(x264.get(), "tune", EnumNick{"zerolatency"});
  EXPECT_EQ(read<guint>(x264.get(), "tune"), 0x4u);
  set_property_checked(x264.get(), "tune", EnumNick{"no-such-tune"});
  EXPECT_EQ(read<guint>(x264.get(), "tune"), 0x4u);
  // An unknown value leaves the property alone, so the 5 set through the value name above must
  // still be there.
  set_property_checked(x264.get(), "pass", EnumNick{"vbr"});
  EXPECT_EQ(read<gint>(x264.get(), "pass"), 5);
  // A nick for an integer property is reported like an unknown nick, not as an unexpected type;
  // the last count below relies on this.
  set_property_checked(x264.get(), "bitrate", EnumNick{"cbr"});  // not an enumeration
  EXPECT_EQ(log.matching({"DEBUG ovist_engine::transcode::encoders: encoder lacks enum value", "property=tune",
                          "value=no-such-tune"})
                .size(),
            1u);
  EXPECT_EQ(log.matching({"encoder lacks enum value", "property=pass", "value=vbr"}).size(), 1u);
  EXPECT_EQ(log.matching({"encoder lacks enum value", "property=bitrate", "value=cbr"}).size(), 1u);
}

TEST(SetPropertyChecked, WrongKindsAndMissingPropertiesAreSkippedWithALogLine) {
  // Debug level is needed for the missing property line; the wrong kind lines are warnings and
  // would show at a higher level too.
  CapturedLog log("debug");
  Element x264("x264enc");
  ASSERT_TRUE(x264.get());
  set_property_checked(x264.get(), "option-string", std::string("ref=2"));
  gchar* text = nullptr;
  g_object_get(x264.get(), "option-string", &text, nullptr);
  EXPECT_STREQ(text, "ref=2");
  g_free(text);
  set_property_checked(x264.get(), "dct8x8", true);
  EXPECT_TRUE(read<gboolean>(x264.get(), "dct8x8"));

  // 4 is a valid number for this enumeration ("quant" in the test above), yet integers are refused
  // for enum properties, so `pass` must stay at 0.
  set_property_checked(x264.get(), "pass", std::int64_t{4});
  set_property_checked(x264.get(), "bitrate", std::string("5000"));
  set_property_checked(x264.get(), "bitrate", true);
  // x264enc names this setting `key-int-max`, so `gop-size` stands for a property the element does
  // not have: it is skipped, and logged more quietly than a wrong kind.
  set_property_checked(x264.get(), "gop-size", std::int64_t{30});
  EXPECT_EQ(read<gint>(x264.get(), "pass"), 0);
  EXPECT_EQ(read<guint>(x264.get(), "bitrate"), 2048u);
  // GStreamer generates the name because the element was made without one, so the expected log
  // text has to be read from the element.
  const std::string name = GST_OBJECT_NAME(x264.get());
  EXPECT_EQ(log.matching({"WARN ovist_engine::transcode::encoders: unexpected property type", "element=" + name,
                          "property=pass", "ty=GstX264EncPass"})
                .size(),
            1u);
  // Two lines, one for the string and one for the bool; neither is converted, which is why
  // `bitrate` still reads 2048.
  EXPECT_EQ(log.matching({"unexpected property type", "property=bitrate", "ty=guint"}).size(), 2u);
  EXPECT_EQ(log.matching({"DEBUG ovist_engine::transcode::encoders: encoder lacks property", "element=" + name,
                          "property=gop-size"})
                .size(),
            1u);
}

TEST(Configure, SetsTheFamilyPropertiesOnTheElement) {
  ASSERT_TRUE(init());
  const EncoderSettings live{.target_kbps = 6000, .max_kbps = 9000, .gop = 120, .variable_bitrate = true,
                             .quality = false};
  auto made = configure(kX264, live);
  ASSERT_TRUE(made) << made.error().display();
  // Sinking the floating reference makes the test the owner; the unref after the checks then
  // releases the element.
  GstElement* x264 = GST_ELEMENT(gst_object_ref_sink(*made));
  EXPECT_EQ(read<guint>(x264, "bitrate"), 6000u);
  EXPECT_EQ(read<guint>(x264, "key-int-max"), 120u);
  EXPECT_EQ(read<guint>(x264, "vbv-buf-capacity"), 1000u);
  EXPECT_EQ(read<gint>(x264, "speed-preset"), 3);  // veryfast
  EXPECT_EQ(read<guint>(x264, "tune"), 0x4u);      // zerolatency
  gst_object_unref(x264);

  auto open = configure(kOpenH264, live);
  ASSERT_TRUE(open);
  GstElement* openh264 = GST_ELEMENT(gst_object_ref_sink(*open));
  EXPECT_EQ(read<guint>(openh264, "bitrate"), 6000000u);
  EXPECT_EQ(read<guint>(openh264, "max-bitrate"), 9000000u);
  EXPECT_EQ(read<guint>(openh264, "gop-size"), 120u);
  // `configure` takes no processor count, so the exact number depends on the host; only the lower
  // bound of 2 from the thread rule can be relied on.
  EXPECT_GE(read<guint>(openh264, "num-slices"), 2u);
  gst_object_unref(openh264);

  // This case needs a machine without the NVENC plugin: where nvh264enc is installed, `configure`
  // can succeed and the assertion fails.
  auto missing = configure(kNvh264, live);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "GStreamer element nvh264enc is not installed");
}

TEST(ProfileCaps, HighAndMainExceptWhereTheEncoderCannot) {
  ASSERT_TRUE(init());
  struct Case {
    EncoderCandidate candidate;
    // The text must match what `gst_caps_to_string` writes, including the "(string)" type mark.
    const char* caps;  // nullptr: none
  };
  for (const auto& c : std::vector<Case>{{kX264, "video/x-h264, profile=(string)high"},
                                         {kNvh264, "video/x-h264, profile=(string)high"},
                                         {kVah264, "video/x-h264, profile=(string)high"},
                                         {kNvh265, "video/x-h265, profile=(string)main"},
                                         {kOpenH264, nullptr},
                                         {kX265, nullptr},
                                         {kSvt, nullptr}}) {
    // Non-null caps belong to the caller, so both paths below release them.
    GstCaps* caps = profile_caps(c.candidate);
    if (!c.caps) {
      EXPECT_EQ(caps, nullptr) << c.candidate.element;
      // Reached only when the expectation above has failed; it keeps an unexpected result from
      // leaking as well.
      if (caps) gst_caps_unref(caps);
      continue;
    }
    ASSERT_NE(caps, nullptr) << c.candidate.element;
    gchar* text = gst_caps_to_string(caps);
    EXPECT_STREQ(text, c.caps) << c.candidate.element;
    g_free(text);
    gst_caps_unref(caps);
  }
}

TEST(EncodeFormat, Nv12WhereTheSinkTemplateTakesIt) {
  ASSERT_TRUE(init());
  EXPECT_EQ(encode_format(kX264), "NV12");
  EXPECT_EQ(encode_format(kOpenH264), "I420");
  EXPECT_EQ(encode_format(kX265), "I420");
  // With no such factory there is no sink template to look at, and the answer falls back to I420
  // instead of failing.
  EXPECT_EQ(encode_format(EncoderCandidate{"no-such-encoder", EncoderFamily::X264}), "I420");
}

TEST(Probe, TheInstalledEncodersWorkAndMissingOnesDoNot) {
  ASSERT_TRUE(init());
  // Whether they work, not how fast: a loaded machine under a sanitizer can take x265 past the
  // product's limit.
  constexpr std::chrono::minutes kAnyTime{2};
  EXPECT_TRUE(probe(kX264, kAnyTime));
  EXPECT_TRUE(probe(kX265, kAnyTime));
  EXPECT_TRUE(probe(kOpenH264, kAnyTime));
  // The missing element is probed without a time argument, so the default limit applies here.
  EXPECT_FALSE(probe(EncoderCandidate{"no-such-encoder", EncoderFamily::X264}));
  auto adapter = memory_adapter(true, true);
  // Success with an empty value is a different outcome from failure, so the two are checked
  // separately.
  ASSERT_TRUE(adapter);
  EXPECT_TRUE(adapter->empty());
}

// Unlike the made-up name in the test before, jpegdec is a real GStreamer element, so where it is
// installed the probe gets past creating it and must fail later. No time argument is passed, so
// the default limit bounds the wait.
TEST(Probe, AnEncoderThatCannotTakeTheFramesFails) {
  ASSERT_TRUE(init());
  // A video element that is no encoder: its output never reaches a sink in time or links.
  EXPECT_FALSE(probe(EncoderCandidate{"jpegdec", EncoderFamily::X264}));
}

}  // namespace
}  // namespace ovist_engine::transcode
