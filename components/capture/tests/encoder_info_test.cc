// Encoder records and the three selection rules over kept lists, and the VA-API vendor read from
// a fixture sysfs tree.
#include "capture/encoder/info.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "capture/error.h"
#include "engine/transcode/pipeline.h"

// An element that reports the adapter it runs on, as GPU encoders of some platforms do.
struct FakeLuidEnc {
  // The parent instance has to come first, because GObject casts between the two types by address.
  GstElement parent;
};
struct FakeLuidEncClass {
  GstElementClass parent_class;
};
// Generates fake_luid_enc_get_type and ties in the init and class_init functions below by their
// prefix, so their names must match it.
G_DEFINE_TYPE(FakeLuidEnc, fake_luid_enc, GST_TYPE_ELEMENT)

static void fake_luid_enc_get_property(GObject*, guint, GValue* value, GParamSpec*) { g_value_set_int64(value, 42); }
static void fake_luid_enc_init(FakeLuidEnc*) {}
static void fake_luid_enc_class_init(FakeLuidEncClass* klass) {
  // The getter must be in place before the property is installed, since GObject refuses a readable
  // property on a class without one.
  G_OBJECT_CLASS(klass)->get_property = fake_luid_enc_get_property;
  g_object_class_install_property(
      G_OBJECT_CLASS(klass), 1,
      g_param_spec_int64("adapter-luid", "Adapter LUID", "Adapter LUID", G_MININT64, G_MAXINT64, 42,
                         static_cast<GParamFlags>(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));
  // Element registration reads the long name, class and author from here, so they have to be set
  // for the register call to succeed.
  gst_element_class_set_static_metadata(GST_ELEMENT_CLASS(klass), "Fake LUID encoder", "Codec/Encoder/Video",
                                        "Reports an adapter LUID", "tests");
}

namespace ovist_capture::encoder {
namespace {

// An unknown name records a failure but does not stop the test; returning the first row keeps the
// reference valid.
const EncoderCandidate& row(std::string_view element) {
  for (const auto& c : kCandidates)
    if (element == c.element) return c;
  ADD_FAILURE() << "no row " << element;
  return kCandidates[0];
}

// Copies rows in the order named, not in table order, so a test controls which encoder comes
// first.
std::vector<EncoderCandidate> rows(std::initializer_list<std::string_view> names) {
  std::vector<EncoderCandidate> out;
  for (auto n : names) out.push_back(row(n));
  return out;
}

using ovist_protocol::settings::EncoderPreference;

TEST(CandidateTable, OrderVendorsAndHardwareRows) {
  std::vector<std::string> names;
  for (const auto& c : kCandidates) names.emplace_back(c.element);
  // The order is a contract: discovery tries rows in this sequence, and the selection rules favour
  // earlier ones.
  EXPECT_EQ(names, (std::vector<std::string>{"nvh265enc", "nvh264enc", "vah265enc", "vah264enc", "svtav1enc",
                                             "x265enc", "x264enc", "openh264enc"}));
  for (const auto& c : kCandidates) {
    EXPECT_TRUE(c.system_memory) << c.element;
    EXPECT_EQ(is_hardware(c), c.family == EncoderFamily::Nvenc || c.family == EncoderFamily::VaApi) << c.element;
  }
  EXPECT_EQ(row("vah264enc").vendor, EncoderVendor::intel);
  EXPECT_EQ(family_label(EncoderFamily::VaApi), "VA-API");
  EXPECT_EQ(family_label(EncoderFamily::SvtAv1), "SVT-AV1");
}

// The kept lists are built by hand, so no encoder has to be installed for these rules.
TEST(CaptureEncoder, PreferenceRules) {
  struct Case {
    const char* what;
    std::vector<EncoderCandidate> kept;
    EncoderPreference preference;
    VideoCodec codec;
    const char* chosen;  // nullptr: none
  };
  // The CPU preference ignores the requested codec: asked for h264 with svtav1enc, x265enc and
  // x264enc kept, it takes svtav1enc, and it passes over x265enc even when that comes first. The
  // hardware preference tries the codec, then hevc, then any hardware row. Asked for av1 with
  // nvh264enc and x264enc kept, it finds neither codec in hardware and settles on nvh264enc.
  const std::vector<Case> cases = {
      {"cpu with only x265: none", rows({"x265enc"}), EncoderPreference::cpu, VideoCodec::hevc, nullptr},
      {"cpu: x264 before openh264", rows({"x265enc", "x264enc", "openh264enc"}), EncoderPreference::cpu,
       VideoCodec::hevc, "x264enc"},
      {"cpu: AV1 first", rows({"svtav1enc", "x265enc", "x264enc"}), EncoderPreference::cpu, VideoCodec::h264,
       "svtav1enc"},
      {"cpu never takes a GPU encoder", rows({"nvh264enc"}), EncoderPreference::cpu, VideoCodec::h264, nullptr},
      {"hardware av1 falls to hevc", rows({"vah265enc", "vah264enc", "x264enc"}), EncoderPreference::hardware,
       VideoCodec::av1, "vah265enc"},
      {"hardware h264", rows({"vah265enc", "vah264enc", "x264enc"}), EncoderPreference::hardware, VideoCodec::h264,
       "vah264enc"},
      {"hardware hevc: first of that codec", rows({"nvh264enc", "vah265enc"}), EncoderPreference::hardware,
       VideoCodec::hevc, "vah265enc"},
      {"hardware av1 without hevc: any", rows({"nvh264enc", "x264enc"}), EncoderPreference::hardware,
       VideoCodec::av1, "nvh264enc"},
      {"hardware never falls back to software", rows({"svtav1enc", "x264enc"}), EncoderPreference::hardware,
       VideoCodec::h264, nullptr},
      {"empty list", {}, EncoderPreference::cpu, VideoCodec::h264, nullptr},
  };
  for (const auto& c : cases) {
    auto chosen = capture_encoder(c.kept, c.preference, c.codec);
    // Cases without a choice end here, because the checks after this dereference the result.
    if (!c.chosen) {
      EXPECT_FALSE(chosen) << c.what;
      continue;
    }
    ASSERT_TRUE(chosen) << c.what;
    EXPECT_STREQ(chosen->element, c.chosen) << c.what;
  }
  // What capture start reports when nothing fits.
  EXPECT_EQ(CaptureError(NoEncoder{}).display(), "no working video encoder");
}

TEST(EncoderInfos, NamesMergingAndStatusEncoders) {
  ASSERT_TRUE(ovist_engine::transcode::init());
  const AdapterNames none;
  const AdapterNames adapters{{42, "NVIDIA GeForce RTX 4070"}};

  // The adapter map has an entry, but x264 keeps its plain name because no adapter is tied to it.
  const auto x264 = encoder_info(row("x264enc"), adapters);
  EXPECT_EQ(x264, (EncoderInfo{EncoderVendor::software, "x264", {VideoCodec::h264}, "x264enc"}));
  EXPECT_EQ(encoder_info(row("openh264enc"), none).name, "OpenH264");

  // GPU rows of one family merge into one record; software rows stay apart.
  const auto infos = encoder_infos(rows({"nvh265enc", "nvh264enc", "x264enc", "openh264enc"}), none);
  // Four rows give three records: the NVENC pair becomes one, listing hevc then h264 in row order
  // and keeping the element of its first row.
  ASSERT_EQ(infos.size(), 3u);
  EXPECT_EQ(infos[0],
            (EncoderInfo{EncoderVendor::nvidia, "NVENC", {VideoCodec::hevc, VideoCodec::h264}, "nvh265enc"}));
  EXPECT_EQ(infos[1].element, "x264enc");
  EXPECT_EQ(infos[2].element, "openh264enc");

  // The hardware status encoder is the merged record, so it carries both codecs and not just those
  // of one row.
  EXPECT_EQ(hardware_encoder(rows({"nvh265enc", "nvh264enc", "x264enc"}), none), infos[0]);
  EXPECT_EQ(hardware_encoder(rows({"x265enc", "x264enc"}), none), std::nullopt);

  // x265enc is passed over as in capture_encoder, so a list whose only software row is x265enc
  // gives no CPU encoder at all.
  EXPECT_EQ(cpu_encoder(rows({"x265enc", "x264enc", "openh264enc"}), none), x264);
  EXPECT_EQ(cpu_encoder(rows({"svtav1enc", "x264enc"}), none)->name, "SVT-AV1");
  EXPECT_EQ(cpu_encoder(rows({"nvh264enc", "x265enc"}), none), std::nullopt);
}

TEST(EncoderInfos, AnAdapterLuidNamesTheAdapter) {
  ASSERT_TRUE(ovist_engine::transcode::init());
  // Candidates find elements by factory name, so the fake has to be registered before any lookup.
  // The null plugin makes it a registration local to this process.
  ASSERT_TRUE(gst_element_register(nullptr, "fakeluidenc", GST_RANK_NONE, fake_luid_enc_get_type()));
  // Both rows name the same element and family and differ only in codec, which is what lets them
  // merge further down.
  const EncoderCandidate hevc{"fakeluidenc", EncoderFamily::Nvenc, EncoderVendor::nvidia, VideoCodec::hevc, true};
  const EncoderCandidate h264{"fakeluidenc", EncoderFamily::Nvenc, EncoderVendor::nvidia, VideoCodec::h264, true};
  // The element reports 42, so the second entry names it and "other" is ignored. The adapter name
  // goes in front of the family label.
  const AdapterNames adapters{{7, "other"}, {42, "NVIDIA GeForce RTX 4070"}};
  EXPECT_EQ(encoder_info(hevc, adapters).name, "NVIDIA GeForce RTX 4070 \u00b7 NVENC");
  // When the map has no entry for 42, the name falls back to the family label alone.
  EXPECT_EQ(encoder_info(hevc, AdapterNames{{7, "other"}}).name, "NVENC");
  EXPECT_EQ(encoder_info(hevc, AdapterNames{}).name, "NVENC");
  const auto merged = encoder_infos(std::vector<EncoderCandidate>{hevc, h264, row("x264enc")}, adapters);
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_EQ(merged[0], (EncoderInfo{EncoderVendor::nvidia, "NVIDIA GeForce RTX 4070 \u00b7 NVENC",
                                    {VideoCodec::hevc, VideoCodec::h264}, "fakeluidenc"}));
  EXPECT_EQ(merged[1].name, "x264");
}

TEST(VaVendor, FromTheRenderNodesPciVendor) {
  const std::filesystem::path root = std::filesystem::path(::testing::TempDir()) / "va-vendor-drm";
  // The directory name is fixed, so leftovers from an earlier run are cleared before the nodes are
  // written.
  std::filesystem::remove_all(root);
  // Mirrors sysfs, where a node's vendor id sits in device/vendor and ends with a newline that the
  // reader has to cope with.
  auto vendor_file = [&](const char* node, const char* id) {
    std::filesystem::create_directories(root / node / "device");
    std::ofstream(root / node / "device" / "vendor") << id << "\n";
  };
  vendor_file("renderD128", "0x1002");
  vendor_file("renderD129", "0x8086");
  // The node name at the end of the device path selects the directory under root: renderD128 leads
  // to 0x1002, which is AMD, and renderD129 to 0x8086, which is Intel.
  EXPECT_EQ(va_vendor(root, "/dev/dri/renderD128"), EncoderVendor::amd);
  EXPECT_EQ(va_vendor(root, "/dev/dri/renderD129"), EncoderVendor::intel);
  // A vendor that cannot be read falls back to intel, the same vendor the table gives vah264enc.
  EXPECT_EQ(va_vendor(root, "/dev/dri/renderD130"), EncoderVendor::intel);  // no such node
  EXPECT_EQ(va_vendor(root, ""), EncoderVendor::intel);
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace ovist_capture::encoder
