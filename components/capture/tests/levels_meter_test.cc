// The audio meter on the test desktop: levels of a playing tone through the default output's
// monitor, live track volumes, the bus thread's life, an error on the bus, and opening nothing.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

#include "capture/levels/meter.h"
#include "engine/transcode/pipeline.h"
#include "runtime/log.h"
#include "support/desktop.h"

namespace ovist_capture::levels {
namespace {

using namespace std::chrono_literals;

// Log lines gathered by the logger's sink. Both the sink and the counting take m, so a line logged
// on another thread can't clash with a count. count gives the number of lines holding the text,
// not of its occurrences: a line with the text twice adds 1.
struct Lines {
  std::mutex m;
  std::vector<std::string> lines;
  int count(std::string_view text) {
    std::lock_guard lock(m);
    int n = 0;
    for (const auto& l : lines) n += l.find(text) != std::string::npos ? 1 : 0;
    return n;
  }
};

// The sink holds its own shared_ptr to the lines, so they stay valid if the installed logger still
// writes after the test has returned. Each call starts an empty list, which keeps one test's
// counts free of another's lines.
std::shared_ptr<Lines> capture_log() {
  auto log = std::make_shared<Lines>();
  ovist_runtime::log::install(std::make_unique<ovist_runtime::log::Logger>(
      ovist_runtime::log::Filter::parse("info").value(),
      [log](std::string_view line) {
        std::lock_guard lock(log->m);
        log->lines.emplace_back(line);
      },
      false));
  return log;
}

// Threads of this process with that name.
int threads_named(const std::string& name) {
  // Linux lists a process's threads as directories here, each with its name in comm. The kernel
  // keeps 15 bytes of a name, so a longer one never matches: "audio-meter-bus" just fits.
  int n = 0;
  DIR* dir = opendir("/proc/self/task");
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    // A thread that ends between the listing and this open leaves the text empty, and so isn't
    // counted.
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string text;
    std::getline(comm, text);
    n += text == name ? 1 : 0;
  }
  closedir(dir);
  return n;
}

// Polls every 20 ms on the calling thread. The condition is tried before the clock, so one that
// already holds passes whatever the limit; a failing wait can overrun by a sleep and one call of
// done.
template <class F>
bool wait_for(F&& done, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Tracks made here share id and name; the tests tell them apart by their position in the list
// given to open_meter.
audio::CaptureAudioTrack output_track(float gain = 1.0F) {
  audio::CaptureAudioTrack track;
  track.source = audio::CaptureAudioSource{audio::CaptureAudioSource::Output{}};
  track.id = "desktop";
  track.name = "Desktop";
  track.gain = gain;
  return track;
}

// Filled by the meter's callback and read by the test under one lock. loudest only rises, so a
// tone heard once satisfies a later wait, and a check for silence has to come before the track's
// volume is raised.
struct Readings {
  std::mutex m;
  std::map<std::uint64_t, float> loudest;
  std::map<std::uint64_t, int> count;
  void add(std::uint64_t track, float peak) {
    std::lock_guard lock(m);
    ++count[track];
    auto [it, fresh] = loudest.emplace(track, peak);
    if (!fresh) it->second = std::max(it->second, peak);
  }
  float peak(std::uint64_t track) {
    std::lock_guard lock(m);
    auto it = loudest.find(track);
    // Far below the -90 dB floor of real readings, so a track that has reported nothing can't end
    // a wait for a peak above -40.
    return it == loudest.end() ? -1000.0F : it->second;
  }
  int calls(std::uint64_t track) {
    std::lock_guard lock(m);
    return count[track];
  }
};

class AudioMeterTest : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so no test runs without the media
  // library set up.
  void SetUp() override { ASSERT_TRUE(ovist_engine::transcode::init().has_value()); }
};

TEST_F(AudioMeterTest, NoTracksOpenNothing) {
  auto meter = open_meter({}, [](std::uint64_t, float, float) {});
  ASSERT_FALSE(meter.has_value());
  EXPECT_EQ(meter.error().display(), "invalid capture configuration: no audio track to open");
  EXPECT_EQ(threads_named("audio-meter-bus"), 0);
}

TEST_F(AudioMeterTest, TracksLevelsFollowTheToneAndTheirVolumes) {
  ASSERT_TRUE(testing::on_test_desktop());
  auto log = capture_log();
  testing::TonePlayer tone(440, 30s);
  auto readings = std::make_shared<Readings>();
  auto meter = open_meter({output_track(), output_track(0.0F)},
                          [readings](std::uint64_t track, float peak, float) { readings->add(track, peak); });
  ASSERT_TRUE(meter.has_value()) << meter.error().display();
  EXPECT_EQ(log->count("audio meter started"), 1);
  EXPECT_EQ(log->count("tracks=2"), 1) << log->lines.front();
  gchar* name = gst_element_get_name((*meter)->pipeline());
  EXPECT_STREQ(name, "ovist-audio-meter");
  g_free(name);
  EXPECT_EQ(threads_named("audio-meter-bus"), 1);

  // The tone reaches track 0; track 1 at gain 0 stays silent until its volume is raised.
  ASSERT_TRUE(wait_for([&] { return readings->peak(0) > -40.0F; })) << readings->peak(0);
  // Gain 0 puts the track at the -90 dB floor; the bound leaves 1 dB of room.
  EXPECT_LE(readings->peak(1), -89.0F);
  EXPECT_TRUE((*meter)->set_track_volume(1, 1.0F));
  ASSERT_TRUE(wait_for([&] { return readings->peak(1) > -40.0F; })) << readings->peak(1);

  // Finite gains are held within 0 to 2, so 3.5 becomes 2 and -1 becomes 0. Infinity and NaN
  // become 1: infinity isn't treated as a very large gain, which would give 2.
  const struct {
    float gain;
    double set;
  } gains[] = {{3.5F, 2.0}, {-1.0F, 0.0}, {std::numeric_limits<float>::infinity(), 1.0},
               {std::numeric_limits<float>::quiet_NaN(), 1.0}, {0.25F, 0.25}};
  // Returns a new reference, released after the loop. Reading the element's own property shows the
  // value that took effect, which the bool from set_track_volume doesn't tell.
  GstElement* volume = gst_bin_get_by_name(GST_BIN((*meter)->pipeline()), "track-volume-0");
  ASSERT_NE(volume, nullptr);
  for (const auto& g : gains) {
    EXPECT_TRUE((*meter)->set_track_volume(0, g.gain));
    double value = -1;
    g_object_get(volume, "volume", &value, nullptr);
    EXPECT_DOUBLE_EQ(value, g.set) << g.gain;
  }
  gst_object_unref(volume);
  EXPECT_FALSE((*meter)->set_track_volume(2, 1.0F));

  // After release no callback runs and the bus thread is gone.
  meter->reset();
  // Counted once the release has returned, so callbacks during the release are allowed and later
  // ones are not.
  const int after = readings->calls(0);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(readings->calls(0), after);
  EXPECT_EQ(threads_named("audio-meter-bus"), 0);
  EXPECT_EQ(log->count("audio meter stopped"), 1);
}

TEST_F(AudioMeterTest, AnErrorOnTheBusEndsTheLevelsButTheMeterStaysOpen) {
  ASSERT_TRUE(testing::on_test_desktop());
  auto log = capture_log();
  auto readings = std::make_shared<Readings>();
  auto meter = open_meter({output_track()}, [readings](std::uint64_t track, float peak, float) { readings->add(track, peak); });
  ASSERT_TRUE(meter.has_value()) << meter.error().display();
  // No tone plays in this test, so it waits for a reading of whatever level.
  ASSERT_TRUE(wait_for([&] { return readings->calls(0) > 0; }));

  GstElement* pipeline = (*meter)->pipeline();
  GError* error = g_error_new_literal(GST_STREAM_ERROR, GST_STREAM_ERROR_FAILED, "the device went away");
  // The message keeps its own copy of the error, which is why the test frees its own; posting
  // hands the message over to the bus.
  gst_element_post_message(pipeline, gst_message_new_error(GST_OBJECT(pipeline), error, "debug details"));
  g_error_free(error);
  ASSERT_TRUE(wait_for([] { return threads_named("audio-meter-bus") == 0; }));
  EXPECT_EQ(log->count("audio meter stopped"), 1);
  EXPECT_EQ(log->count("the device went away"), 1);
  const int after = readings->calls(0);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(readings->calls(0), after);

  // Still open: volumes still change, and releasing sets the pipeline to NULL.
  EXPECT_TRUE((*meter)->set_track_volume(0, 0.5F));
  // Keeps the pipeline alive past the release, so its state can still be read.
  gst_object_ref(pipeline);
  meter->reset();
  GstState state = GST_STATE_VOID_PENDING;
  // A timeout of 0 doesn't wait: the pipeline must already be in NULL when the release returns.
  gst_element_get_state(pipeline, &state, nullptr, 0);
  EXPECT_EQ(state, GST_STATE_NULL);
  gst_object_unref(pipeline);
  // The error logged the first stop and the release logs the second.
  EXPECT_EQ(log->count("audio meter stopped"), 2);
}

TEST_F(AudioMeterTest, AProgramTrackRunsTheRouterUntilTheMeterCloses) {
  ASSERT_TRUE(testing::on_test_desktop());
  testing::TonePlayer tone(440, 30s);
  auto readings = std::make_shared<Readings>();
  audio::CaptureAudioTrack apps = output_track();
  apps.source = audio::CaptureAudioSource{
      audio::CaptureAudioSource::Apps{{audio::ProcessMatch{audio::ProcessMatch::Pid{static_cast<std::uint32_t>(tone.pid())}}}}};
  auto meter = open_meter({apps}, [readings](std::uint64_t track, float peak, float) { readings->add(track, peak); });
  ASSERT_TRUE(meter.has_value()) << meter.error().display();
  // "capture-audio-router", cut to 15 bytes; the thread names itself.
  EXPECT_TRUE(wait_for([] { return threads_named("capture-audio-r") == 1; }));
  ASSERT_TRUE(wait_for([&] { return readings->peak(0) > -40.0F; }, 15s)) << readings->peak(0);
  meter->reset();
  // Checked without polling, since both threads must have ended by the time the release returns.
  EXPECT_EQ(threads_named("capture-audio-r"), 0);
  EXPECT_EQ(threads_named("audio-meter-bus"), 0);
}

}  // namespace
}  // namespace ovist_capture::levels
