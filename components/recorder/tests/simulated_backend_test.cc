// The simulated backend's query slots, with and without its hardware encoder.
#include "recorder/media/simulated/backend.h"

#include <gtest/gtest.h>

#include "runtime/runtime.h"
#include "test_support.h"

namespace ovist_recorder::media::simulated {
namespace {

namespace status = ovist_protocol::status;
using ovist_protocol::settings::VideoCodec;
using ovist_runtime::Task;

// Holds one round of replies as plain values, so that the checks can run in the test body after
// block_on has returned.
struct Answers {
  RuntimeEncoders encoders;
  std::vector<status::GpuInfo> gpus;
  std::optional<status::MediaRuntime> runtime;
  status::CaptureDevices devices;
  std::vector<status::MonitorInfo> monitors;
  std::vector<status::MonitorInfo> monitors_again;
};

// The coroutine takes the shared_ptr by value, so its own frame keeps the backend alive across
// every co_await.
Task<std::expected<Answers, std::string>> ask(std::shared_ptr<SimulatedBackend> backend) {
  Answers a;
  a.encoders = co_await backend->runtime_info();
  a.gpus = co_await backend->gpus();
  a.runtime = co_await backend->media_runtime();
  auto devices = co_await backend->capture_devices();
  auto monitors = co_await backend->monitors();
  auto again = co_await backend->monitors();
  // Three of the queries can fail, and their results are dereferenced just below. A failure of one
  // of them ends the round with a single message that does not tell which it was.
  if (!devices || !monitors || !again) co_return std::unexpected(std::string("a listing failed"));
  a.devices = *devices;
  a.monitors = *monitors;
  a.monitors_again = *again;
  co_return a;
}

TEST(SimulatedBackend, AnswersItsQueriesWithOneDisplayAndItsEncoders) {
  ovist_runtime::Runtime rt(ovist_runtime::testing::small());
  const status::EncoderInfo hardware{status::EncoderVendor::software, "Simulated encoder",
                                     {VideoCodec::h264, VideoCodec::hevc, VideoCodec::av1}, "simulated"};
  const status::EncoderInfo cpu{status::EncoderVendor::software, "Simulated CPU encoder", {VideoCodec::h264},
                                "simulated-cpu"};
  const status::MonitorInfo display{"simulated-display", "Simulated display simulated-display", 1920, 1080, 0, 0,
                                    true, "Simulated adapter"};

  // Each pass builds its own backend, so the one switched to run without the hardware encoder
  // cannot affect the other pass.
  for (const bool without_hardware : {false, true}) {
    auto backend = std::make_shared<SimulatedBackend>(2.0);
    if (without_hardware) backend->without_hardware_encoder();
    auto got = rt.block_on(ask(backend));
    // ASSERT leaves the test here on an error, which keeps the got-> reads below valid.
    ASSERT_TRUE(got) << got.error();
    if (without_hardware) {
      // A missing encoder shows in two ways: an empty optional in the runtime info and an empty
      // list among the devices.
      EXPECT_EQ(got->encoders.encoder, std::nullopt);
      EXPECT_TRUE(got->devices.encoders.empty());
    } else {
      EXPECT_EQ(got->encoders.encoder, hardware);
      EXPECT_EQ(got->devices.encoders, std::vector<status::EncoderInfo>{hardware});
    }
    // The CPU encoder is always there, and never listed among the devices.
    EXPECT_EQ(got->encoders.cpu_encoder, cpu);
    EXPECT_TRUE(got->gpus.empty());
    EXPECT_EQ(got->runtime, std::nullopt);
    EXPECT_EQ(got->devices.monitors, std::vector<status::MonitorInfo>{display});
    EXPECT_TRUE(got->devices.windows.empty());
    EXPECT_TRUE(got->devices.audio_devices.empty());
    EXPECT_EQ(got->monitors, std::vector<status::MonitorInfo>{display});
    // Asking twice on one backend must give the same list, so a query may not use up what it
    // reports.
    EXPECT_EQ(got->monitors_again, got->monitors);
  }
}

// Zero and negative speeds both end at 0.001, so a speed is never zero or below, while 10 passes
// unchanged. The clamp has to yield exactly the double 0.001, as EXPECT_EQ allows no tolerance.
TEST(SimulatedBackend, SpeedIsClampedToAThousandth) {
  EXPECT_EQ(SimulatedBackend(0).speed(), 0.001);
  EXPECT_EQ(SimulatedBackend(-3).speed(), 0.001);
  EXPECT_EQ(SimulatedBackend(10).speed(), 10.0);
}

}  // namespace
}  // namespace ovist_recorder::media::simulated
