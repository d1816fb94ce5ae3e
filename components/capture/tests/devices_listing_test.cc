// The capture device listing on the test desktop: encoders from the context's discovery (over
// fake probes), Xvfb's monitor, the test window and the server's audio endpoints.
#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>

#include "capture/devices/capture_devices.h"
#include "capture/encoder/context.h"
#include "engine/transcode/pipeline.h"
#include "support/desktop.h"

namespace ovist_capture::devices {
namespace {

// Every audio, monitor and window assertion here relies on the shared test desktop, so its check
// comes first and ends the test if it fails.
TEST(DeviceListing, ListsEncodersMonitorsWindowsAndAudioEndpoints) {
  ASSERT_TRUE(testing::on_test_desktop());
  ASSERT_TRUE(ovist_engine::transcode::init().has_value());
  // One predicate answers both probes, so x264enc is the single row kept whatever encoders are
  // installed. The element is wrapped in a string_view because it is a C string, and comparing it
  // directly would compare pointers.
  auto only_x264 = [](const encoder::EncoderCandidate& c) { return std::string_view(c.element) == "x264enc"; };
  const encoder::CaptureContext context(false, encoder::EncoderProbes{only_x264, only_x264});
  auto window = testing::TestWindow::open({.title = "listed window"});

  const auto devices = capture_devices(context);
  ASSERT_EQ(devices.encoders.size(), 1U);
  EXPECT_EQ(devices.encoders[0].element, "x264enc");
  ASSERT_EQ(devices.monitors.size(), 1U);
  EXPECT_EQ(devices.monitors[0].id, "screen");
  // The title is searched for rather than counted, so other windows on the desktop do not matter.
  EXPECT_TRUE(std::any_of(devices.windows.begin(), devices.windows.end(),
                          [](const auto& w) { return w.title == "listed window"; }));
  ASSERT_EQ(devices.audio_devices.size(), 1U);
  EXPECT_EQ(devices.audio_devices[0].id, "halvane_out.monitor");
  EXPECT_EQ(devices.screen_capture, ovist_protocol::status::ScreenCapture::x11);

  const auto summary = encoder_summary(context);
  // With x264enc as the only kept row the hardware slot stays empty and the CPU slot is filled.
  EXPECT_FALSE(summary.encoder.has_value());
  ASSERT_TRUE(summary.cpu_encoder.has_value());
  EXPECT_EQ(summary.cpu_encoder->element, "x264enc");
}

// Two monitors share LUID 7, so "second" replaces "first". The third keeps the default LUID 0 and
// still gets an entry, with an empty name.
TEST(DeviceListing, AdapterNamesLaterMonitorWins) {
  std::vector<platform::MonitorDevice> monitors(3);
  monitors[0].adapter_luid = 7;
  monitors[0].adapter = "first";
  monitors[1].adapter_luid = 7;
  monitors[1].adapter = "second";
  monitors[2].adapter = "";
  EXPECT_EQ(adapter_names(monitors), (encoder::AdapterNames{{0, ""}, {7, "second"}}));
}

}  // namespace
}  // namespace ovist_capture::devices
