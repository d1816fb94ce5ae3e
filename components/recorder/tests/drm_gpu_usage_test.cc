// GPU load on Linux from DRM fdinfo: the counters of one client, the rates between two readings,
// and finding the DRM files of a process (a fake /proc here; this machine may have no GPU).
#include <gtest/gtest.h>
#include <fmt/format.h>
#include <unistd.h>

#include "recorder/resource_meter/platform/drm_fdinfo.h"
#include "temp_dir.h"

namespace ovist_recorder::platform {
namespace {

using namespace std::chrono_literals;

constexpr const char* kI915 =
    "pos:\t0\nflags:\t02100002\nmnt_id:\t26\nino:\t685\n"
    "drm-driver:\ti915\ndrm-client-id:\t7\ndrm-pdev:\t0000:00:02.0\n"
    "drm-engine-render:\t9288864723 ns\ndrm-engine-copy:\t2035071108 ns\n"
    "drm-engine-video:\t0 ns\ndrm-engine-capacity-video:\t2\ndrm-engine-video-enhance:\t0 ns\n"
    "drm-total-system:\t4096 KiB\n";

TEST(DrmFdinfo, ReadsTheClientAndItsEngineTimes) {
  auto client = parse_drm_fdinfo(kI915, "fd9");
  ASSERT_TRUE(client.has_value());
  EXPECT_EQ(client->key, "0000:00:02.0/7");
  EXPECT_EQ(client->engines, (EngineTimes{{"copy", 2035071108},
                                          {"render", 9288864723},
                                          {"video", 0},
                                          {"video-enhance", 0}}));
  // No client id: the file stands for itself. No engine counter: no client.
  auto bare = parse_drm_fdinfo("drm-driver: amdgpu\ndrm-engine-gfx: 12 ns\ndrm-engine-enc: nope\n", "fd4");
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->key, "fd4");
  EXPECT_EQ(bare->engines, (EngineTimes{{"gfx", 12}}));
  EXPECT_EQ(parse_drm_fdinfo("pos:\t0\nflags:\t02\n", "fd3"), std::nullopt);
}

TEST(DrmFdinfo, RatesBetweenTwoReadingsFeedTheAggregation) {
  const auto t0 = std::chrono::steady_clock::time_point(10s);
  const DrmReading before{t0, {{"a/1", {{"render", 1'000'000'000}, {"video", 0}}}, {"a/2", {{"render", 0}}}}};
  const DrmReading after{t0 + 2s,
                         {{"a/1", {{"render", 1'600'000'000}, {"video", 1'000'000'000}, {"copy", 5}}},
                          {"a/2", {{"render", 200'000'000}}},
                          {"a/3", {{"render", 2'000'000'000}}}}};
  auto loads = engine_loads(before, after, 12);
  // a/1 render 30 % and a/2 render 10 %, a/1 video 50 %; the new client and class count later.
  ASSERT_EQ(loads.size(), 3u);
  EXPECT_EQ(loads[0].instance, "pid_12_client_a/1_engtype_render");
  EXPECT_DOUBLE_EQ(loads[0].value, 30.0);
  EXPECT_FLOAT_EQ(gpu_usage::busiest_engine_load(loads, 12), 50.0f);
  // A counter that went back (a reopened client) gives nothing.
  const DrmReading reset{t0 + 4s, {{"a/1", {{"render", 5}}}}};
  EXPECT_TRUE(engine_loads(after, reset, 12).empty());
}

TEST(DrmFdinfo, OnlyLinksIntoDevDriAreDrmFiles) {
  const testing::TempDir tmp;
  const auto proc = tmp.path();
  const auto fd = proc / "77" / "fd", info = proc / "77" / "fdinfo";
  std::filesystem::create_directories(fd);
  std::filesystem::create_directories(info);
  std::filesystem::create_symlink("/dev/null", fd / "0");
  testing::put(info / "0", "drm-engine-render: 1 ns\n");  // not a DRM file, whatever it says
  std::filesystem::create_symlink("socket:[1234]", fd / "1");
  EXPECT_EQ(read_drm_clients(77, proc), std::nullopt);

  std::filesystem::create_symlink("/dev/dri/renderD128", fd / "5");
  testing::put(info / "5", kI915);
  std::filesystem::create_symlink("/dev/dri/renderD128", fd / "6");  // a copy of the same client
  testing::put(info / "6", kI915);
  auto reading = read_drm_clients(77, proc);
  ASSERT_TRUE(reading.has_value());
  ASSERT_EQ(reading->clients.size(), 1u);
  EXPECT_EQ(reading->clients.begin()->first, "0000:00:02.0/7");

  EXPECT_EQ(read_drm_clients(78, proc), std::nullopt);  // no such process
}

TEST(DrmFdinfo, SamplesFollowTheDrmFilesOfTheProcess) {
  const testing::TempDir tmp;
  const auto fd = tmp.path() / "77" / "fd", info = tmp.path() / "77" / "fdinfo";
  std::filesystem::create_directories(fd);
  std::filesystem::create_directories(info);
  const auto render = [&](std::uint64_t ns) {
    testing::put(info / "5", fmt::format("drm-client-id:\t3\ndrm-engine-render:\t{} ns\n", ns));
  };
  DrmGpuLoad load(77, tmp.path());
  EXPECT_EQ(load.sample(77), std::nullopt);  // no DRM file

  std::filesystem::create_symlink("/dev/dri/renderD128", fd / "5");
  render(0);
  EXPECT_EQ(load.sample(77), std::nullopt);  // the baseline
  render(1'000'000'000'000);                  // far busier than the time that passed
  EXPECT_EQ(load.sample(77), 100.0f);
  EXPECT_EQ(load.sample(77), 0.0f);           // idle since

  std::filesystem::remove(fd / "5");
  EXPECT_EQ(load.sample(77), std::nullopt);
  std::filesystem::create_symlink("/dev/dri/renderD128", fd / "5");
  EXPECT_EQ(load.sample(77), std::nullopt);  // a new baseline
  EXPECT_EQ(load.sample(77), 0.0f);
}

TEST(DrmFdinfo, ThisProcessWithoutDrmFilesIsNotSampled) {
  auto usage = gpu_usage::GpuUsage::open(static_cast<std::uint32_t>(::getpid()));
  ASSERT_TRUE(usage.has_value());
  EXPECT_EQ(usage->sample(static_cast<std::uint32_t>(::getpid())), std::nullopt);
}

}  // namespace
}  // namespace ovist_recorder::platform
