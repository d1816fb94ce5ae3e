// Capture settings: reading with defaults, the recording behaviour in force, the start-up
// upgrade, the capture limits, the bitrate rule and the adapter vendor.
#include <gtest/gtest.h>

#include "protocol/settings/capture_limits.h"
#include "protocol/settings/capture_settings.h"
#include "protocol/settings/gpu_vendor.h"
#include "settings_fixture.h"

namespace ovist_protocol::settings::testing {
namespace {

// Just the members each test text starts from. The recording, video source, desktop buffer,
// encoder and height are absent, so their defaults show.
constexpr std::string_view kRequired =
    R"("fps":60,"codec":"h264","quality":"high","buffer":120000000,"segment":2000000,"autoBufferOnGame":true)";

std::string capture_with(std::string_view extra) {
  std::string t = "{" + std::string(kRequired);
  if (!extra.empty()) t += "," + std::string(extra);
  return t + "}";
}

TEST(CaptureSettings, MissingMembersTakeTheirDefaults) {
  CaptureSettings c = read_ok<CaptureSettings>(capture_with(""));
  EXPECT_FALSE(c.height);
  EXPECT_TRUE(c.video_source.is<VideoSourceSetting::Auto>());
  EXPECT_EQ(c.desktop_buffer, (DesktopBufferSettings{false, Smoothness::light}));
  EXPECT_EQ(c.encoder, EncoderPreference::hardware);
  EXPECT_FALSE(c.recording);
  // Two empty optionals are written differently: `height` appears as null, while `recording` is
  // left out altogether.
  EXPECT_EQ(json::to_json(c),
            R"({"height":null,"fps":60,"codec":"h264","quality":"high","buffer":120000000,"segment":2000000,)"
            R"("autoBufferOnGame":true,"videoSource":{"type":"auto"},"desktopBuffer":{"enabled":false,"quality":"light"},)"
            R"("encoder":"hardware"})");
  EXPECT_FALSE(read_ok<CaptureSettings>(capture_with(R"("recording":null,"height":null)")).recording);
}

TEST(CaptureSettings, ReadingFaults) {
  struct Case {
    std::string text;
    std::string fault;
  };
  // Leaving a member out gives its default, but an explicit null for `videoSource` or `encoder` is
  // a fault. Bad values win over missing members, since `{"fps":-1}` complains about the number
  // and not about the absent codec. Variant names are case sensitive, so `SameAsGames` is unknown.
  const Case cases[] = {
      {R"({"codec":"h264","quality":"high","buffer":1,"autoBufferOnGame":true})", "missing field `fps`"},
      {capture_with(R"("videoSource":null)"), "invalid type: null, expected internally tagged enum VideoSourceSetting"},
      {capture_with(R"("encoder":null)"), "invalid type: null, expected string or map"},
      {capture_with(R"("videoSource":{"type":"monitor"})"), "missing field `id`"},
      {capture_with(R"("recording":{"mode":"replayBuffer","betweenGames":{"type":"replayBuffer"}})"),
       "missing field `quality`"},
      {capture_with(R"("fps":30)"), "duplicate field `fps`"},
      {R"({"fps":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"fps":30.5})", "invalid type: floating point `30.5`, expected u32"},
      {capture_with(R"("desktopBuffer":{"enabled":true,"quality":"SameAsGames"})"),
       "unknown variant `SameAsGames`, expected one of `light`, `smooth`, `sameAsGames`"},
      {R"({"codec":"h265"})", "unknown variant `h265`, expected one of `h264`, `hevc`, `av1`"},
  };
  for (const Case& c : cases) EXPECT_EQ(value_fault_of<CaptureSettings>(c.text), c.fault) << c.text;
  // An `auto` source ignores a stray id; `id` may come before `type`.
  EXPECT_TRUE(read_ok<CaptureSettings>(capture_with(R"("videoSource":{"type":"auto","id":"x"})"))
                  .video_source.is<VideoSourceSetting::Auto>());
  EXPECT_EQ(read_ok<CaptureSettings>(capture_with(R"("videoSource":{"id":"m2","type":"monitor"})"))
                .video_source.get<MonitorSource>()
                ->id,
            "m2");
}

// Settings without a `recording` member, as the base text has none. The behaviour then has to be
// derived from the desktop buffer and the video source.
CaptureSettings legacy(bool desktop_on, Smoothness q, VideoSourceSetting source) {
  CaptureSettings c = read_ok<CaptureSettings>(capture_with(""));
  c.desktop_buffer = {desktop_on, q};
  c.video_source = std::move(source);
  return c;
}

const BetweenGames kNothing{BetweenGames::Nothing{}};
const VideoSourceSetting kMonitor{MonitorSource{"m1"}};
const VideoSourceSetting kGameWindow{VideoSourceSetting::GameWindow{}};

TEST(CaptureSettings, RecordingInForceAndUpgrade) {
  const RecordingSettings smooth_desktop{RecordingMode::replay_buffer, BetweenGames{DesktopReplayBuffer{Smoothness::smooth}}};
  const RecordingSettings nothing{RecordingMode::replay_buffer, kNothing};
  const RecordingSettings full{RecordingMode::full_sessions, kNothing};
  // `in_force` is what applies before any upgrade, `upgraded` is what the upgrade stores, and
  // `source_auto` tells whether the video source ends up as `Auto`.
  struct Case {
    const char* name;
    CaptureSettings capture;
    std::optional<CaptureSettings> previous;
    RecordingSettings in_force;
    RecordingSettings upgraded;
    bool source_auto;
  };
  CaptureSettings with_recording = legacy(true, Smoothness::smooth, kGameWindow);
  with_recording.recording = full;
  CaptureSettings previous = legacy(false, Smoothness::light, kMonitor);
  previous.recording = full;
  // With no recording set, the desktop buffer carries over only when it is on and the source is
  // not the game window; its smoothness goes along. A game window source becomes `Auto` even when
  // a recording is already set. In the last row the settings in force are still derived from the
  // incoming ones, but the upgrade prefers the recording of the previous settings.
  const Case cases[] = {
      {"desktop on, monitor", legacy(true, Smoothness::smooth, kMonitor), {}, smooth_desktop, smooth_desktop, false},
      {"desktop on, game window", legacy(true, Smoothness::smooth, kGameWindow), {}, nothing, nothing, true},
      {"desktop off", legacy(false, Smoothness::smooth, kMonitor), {}, nothing, nothing, false},
      {"set recording wins", with_recording, {}, full, full, true},
      {"previous recording", legacy(true, Smoothness::smooth, kMonitor), previous, smooth_desktop, full, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.capture.effective_recording(), c.in_force) << c.name;
    // The upgrade edits its argument in place, so it works on a copy. A null pointer stands for
    // having no previous settings.
    CaptureSettings up = c.capture;
    upgrade_field(up, c.previous ? &*c.previous : nullptr);
    // Comparing the optional with a plain value also demands that the upgrade has filled it in.
    EXPECT_EQ(up.recording, c.upgraded) << c.name;
    EXPECT_EQ(up.video_source.is<VideoSourceSetting::Auto>(), c.source_auto) << c.name;
  }
}

TEST(CaptureLimits, CpuEncoderAndSmoothness) {
  // With the first argument true, 60 fps drops to 30. An empty third argument becomes 1080 when
  // the fourth is 1440 or unknown, but stays empty at 720, which is already below the cap. A
  // height of 720 is kept, never raised to 1080. With false, everything passes through unchanged.
  EXPECT_EQ(limit_for_cpu_encoder(true, 60, std::nullopt, 1440), (CaptureLimits{30, 1080}));
  EXPECT_EQ(limit_for_cpu_encoder(true, 60, std::nullopt, 720), (CaptureLimits{30, std::nullopt}));
  EXPECT_EQ(limit_for_cpu_encoder(true, 60, std::nullopt, std::nullopt), (CaptureLimits{30, 1080}));
  EXPECT_EQ(limit_for_cpu_encoder(true, 60, 720, 2160), (CaptureLimits{30, 720}));
  EXPECT_EQ(limit_for_cpu_encoder(false, 144, 1440, 1440), (CaptureLimits{144, 1440}));
  // `smooth` caps the rate at 60 and `light` at 30 with a height of at most 1080; `same_as_games`
  // changes nothing.
  EXPECT_EQ(limit_capture_by_smoothness(Smoothness::smooth, 144, std::nullopt, 1080), (CaptureLimits{60, std::nullopt}));
  EXPECT_EQ(limit_capture_by_smoothness(Smoothness::light, 144, 1440, 1440), (CaptureLimits{30, 1080}));
  EXPECT_EQ(limit_capture_by_smoothness(Smoothness::same_as_games, 144, 2160, std::nullopt),
            (CaptureLimits{144, 2160}));
}

TEST(CaptureLimits, VideoBitrate) {
  struct Case {
    std::uint32_t w, h, fps;
    VideoCodec codec;
    CaptureQuality quality;
    std::uint32_t kbps;
  };
  // The rows fit a base of 20000 for 1920x1080 at 60 fps, scaled by pixel count, with 1.25 for
  // high, 1.5 for maximum and 0.65 for HEVC. Frame rate counts by half: 30 fps gives 0.75, so
  // 25000 becomes 18750 and rounds to 18800. At 144 fps the factor is 1.7, and 2560x1440 at
  // maximum comes to 90667, rounded to 90700. Results stay between 1500 and 150000, which also
  // covers a picture of zero size.
  const Case cases[] = {
      {1920, 1080, 60, VideoCodec::h264, CaptureQuality::balanced, 20000},
      {1920, 1080, 60, VideoCodec::h264, CaptureQuality::high, 25000},
      {1920, 1080, 60, VideoCodec::h264, CaptureQuality::maximum, 30000},
      {1920, 1080, 60, VideoCodec::hevc, CaptureQuality::balanced, 13000},
      {1920, 1080, 30, VideoCodec::h264, CaptureQuality::high, 18800},
      {3840, 2160, 60, VideoCodec::h264, CaptureQuality::balanced, 80000},
      {1280, 720, 30, VideoCodec::av1, CaptureQuality::balanced, 3700},
      {2560, 1440, 144, VideoCodec::h264, CaptureQuality::maximum, 90700},
      {640, 360, 30, VideoCodec::av1, CaptureQuality::balanced, 1500},
      {3840, 2160, 240, VideoCodec::h264, CaptureQuality::maximum, 150000},
      {0, 0, 60, VideoCodec::h264, CaptureQuality::balanced, 1500},
  };
  for (const Case& c : cases)
    EXPECT_EQ(video_bitrate_kbps(c.w, c.h, c.fps, c.codec, c.quality), c.kbps) << c.w << "x" << c.h << "@" << c.fps;
}

TEST(GpuVendor, FromAdapterName) {
  // Radeon alone is enough for AMD. When a name matches two vendors, as in the last line, NVIDIA
  // is preferred to Intel, so the order of the checks matters. An empty or unknown name gives
  // `other`.
  EXPECT_EQ(gpu_vendor("NVIDIA GeForce RTX"), GpuVendor::nvidia);
  EXPECT_EQ(gpu_vendor("AMD Radeon RX"), GpuVendor::amd);
  EXPECT_EQ(gpu_vendor("Radeon Pro"), GpuVendor::amd);
  EXPECT_EQ(gpu_vendor("Intel(R) Arc"), GpuVendor::intel);
  EXPECT_EQ(gpu_vendor("Basic Render Driver"), GpuVendor::other);
  EXPECT_EQ(gpu_vendor(""), GpuVendor::other);
  EXPECT_EQ(gpu_vendor("Intel with NVIDIA"), GpuVendor::nvidia);
}

}  // namespace
}  // namespace ovist_protocol::settings::testing
