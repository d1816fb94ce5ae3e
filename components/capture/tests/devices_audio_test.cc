// Audio endpoints of the test desktop's PulseAudio server: sink monitors as outputs named by the
// sink, sources as inputs, the server's defaults, and a server that is not there.
#include <gtest/gtest.h>

#include <stdlib.h>

#include "capture/platform/audio_devices.h"
#include "support/desktop.h"

namespace ovist_capture::platform {
namespace {

using ovist_protocol::status::AudioDeviceInfo;
using ovist_protocol::status::AudioDeviceKind;
using testing::run_command;

const AudioDeviceInfo* find(const std::vector<AudioDeviceInfo>& devices, const std::string& id) {
  for (const auto& d : devices) {
    if (d.id == id) return &d;
  }
  return nullptr;
}

TEST(AudioDevices, MonitorsAreOutputsAndDefaultsComeFromTheServer) {
  ASSERT_TRUE(testing::on_test_desktop());
  auto devices = audio_devices();
  ASSERT_EQ(devices.size(), 1U);
  EXPECT_EQ(devices[0], (AudioDeviceInfo{"halvane_out.monitor", "Halvane-Test-Output", AudioDeviceKind::output, true}));

  ASSERT_EQ(run_command({"pactl", "load-module", "module-null-sink", "sink_name=second",
                         "sink_properties=device.description=Second-Output"})
                .status,
            0);
  ASSERT_EQ(run_command({"pactl", "load-module", "module-null-source", "source_name=mic",
                         "description=Test-Microphone"})
                .status,
            0);
  devices = audio_devices();
  ASSERT_EQ(devices.size(), 3U);
  const auto* second = find(devices, "second.monitor");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(*second, (AudioDeviceInfo{"second.monitor", "Second-Output", AudioDeviceKind::output, false}));
  const auto* mic = find(devices, "mic");
  ASSERT_NE(mic, nullptr);
  EXPECT_EQ(mic->name, "Test-Microphone");
  EXPECT_EQ(mic->kind, AudioDeviceKind::input);

  // A monitor is the default output when its sink is the default sink; a source is the default
  // input when it is the default source.
  ASSERT_EQ(run_command({"pactl", "set-default-sink", "second"}).status, 0);
  ASSERT_EQ(run_command({"pactl", "set-default-source", "halvane_out.monitor"}).status, 0);
  devices = audio_devices();
  EXPECT_FALSE(find(devices, "halvane_out.monitor")->is_default);
  EXPECT_TRUE(find(devices, "second.monitor")->is_default);
  EXPECT_FALSE(find(devices, "mic")->is_default);
  ASSERT_EQ(run_command({"pactl", "set-default-source", "mic"}).status, 0);
  EXPECT_TRUE(find(audio_devices(), "mic")->is_default);
}

TEST(AudioDevices, NoServerGivesNoDevices) {
  setenv("PULSE_SERVER", "unix:/nonexistent/halvane/pulse.sock", 1);
  EXPECT_TRUE(audio_devices().empty());
}

}  // namespace
}  // namespace ovist_capture::platform
