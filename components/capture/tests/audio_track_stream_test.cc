// Stream branches on a playing pipeline: detach gives the mixer pad back and a new attach gets a
// fresh one; a process stream fed through its appsrc and timeline; a loopback that cannot start;
// a device source whose PulseAudio server goes away, detached while the track goes on; and one
// stuck inside its library, left behind so that the track and the stop go on.
#include "capture/audio/track_stream.h"

#include <gst/app/gstappsrc.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <numbers>
#include <thread>

#include "audio_track_judge.h"
#include "capture/audio/track_chain.h"
#include "support/captured_log.h"
#include "support/desktop.h"

namespace ovist_capture::audio {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using ovist_capture::testing::TonePlayer;

int sink_pads(GstElement* mixer) {
  GST_OBJECT_LOCK(mixer);
  const int n = static_cast<int>(mixer->numsinkpads);
  GST_OBJECT_UNLOCK(mixer);
  return n;
}

std::string pad_name(const PadRef& pad) {
  gchar* n = gst_pad_get_name(pad.get());
  std::string out = n;
  g_free(n);
  return out;
}

bool has_element(GstBin* bin, const std::string& name) {
  GstElement* e = gst_bin_get_by_name(bin, name.c_str());
  if (e) gst_object_unref(e);
  return e != nullptr;
}

TEST(TrackStream, DetachReleasesThePadAndReattachGetsAFreshOne) {
  ASSERT_TRUE(ovist_capture::testing::on_test_desktop());
  TonePlayer tone(440, 20s);
  TrackFile file(temp_file("track-reattach"));
  TrackRouterState& track = file.add(output_track(std::nullopt));
  const AudioStreamKey key = AudioStreamKey::Loopback{std::nullopt};
  auto first = attach_stream(track, file.bin(), key, {});
  ASSERT_TRUE(first) << first.error().display();
  ASSERT_EQ(first->elements.size(), 4U);
  EXPECT_EQ(sink_pads(track.mixer.get()), 2);  // the silent bed and the stream
  const std::string first_pad = pad_name(first->mixer_pad);
  file.play();
  ASSERT_TRUE(wait_for_sound(file, "track-level-0", 10s)) << "the tone never reached the track";
  file.run_for(500ms);

  detach_stream(file.bin(), track.mixer.get(), std::move(*first));
  EXPECT_EQ(sink_pads(track.mixer.get()), 1);
  EXPECT_FALSE(has_element(file.bin(), "audio0"));
  file.run_for(500ms);

  auto second = attach_stream(track, file.bin(), key, {});
  ASSERT_TRUE(second) << second.error().display();
  EXPECT_NE(pad_name(second->mixer_pad), first_pad);
  EXPECT_EQ(sink_pads(track.mixer.get()), 2);
  GstState state = GST_STATE_NULL;
  gst_element_get_state(second->elements[0].get(), &state, nullptr, 5 * GST_SECOND);
  EXPECT_EQ(state, GST_STATE_PLAYING);
  track.attached.emplace(key, std::move(*second));
  EXPECT_TRUE(wait_for_sound(file, "track-level-0", 10s)) << "the new branch brought no sound";
  file.run_for(300ms);
  file.finish();

  const auto samples = decode_track(file.path, 0);
  EXPECT_GE(samples.size(), 48000U * 13 / 10);
  EXPECT_GT(tone_level(samples, 440), 0.02);
}

// Feeds 10 ms packets of a sine into the appsrc from its own thread, as a process loopback does.
class ToneLoopback : public LoopbackCapture {
 public:
  ToneLoopback(LoopbackFeed feed, double hz) : feed_(std::move(feed)), thread_([this, hz] { run(hz); }) {}
  ~ToneLoopback() override {
    stop_ = true;
    thread_.join();
  }
  int pushed() const { return pushed_; }

 private:
  void run(double hz) {
    std::vector<float> packet(480 * 2);
    std::uint64_t n = 0;
    auto next = std::chrono::steady_clock::now();
    while (!stop_) {
      for (std::size_t i = 0; i < 480; ++i, ++n) {
        const float v = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(n) / 48000.0));
        packet[2 * i] = v;
        packet[2 * i + 1] = v;
      }
      if (push_packet(feed_, LoopbackPacket{packet.data(), 480, false, false, 0ns})) ++pushed_;
      next += 10ms;
      std::this_thread::sleep_until(next);
    }
  }
  LoopbackFeed feed_;
  std::atomic<bool> stop_{false};
  std::atomic<int> pushed_{0};
  std::thread thread_;
};

TEST(TrackStream, ProcessStreamFedThroughItsAppsrc) {
  TrackFile file(temp_file("track-process"));
  CaptureAudioTrack apps = output_track(std::nullopt);
  apps.source = CaptureAudioSource{CaptureAudioSource::Apps{{ProcessMatch{ProcessMatch::Pid{4242}}}}};
  TrackRouterState& track = file.add(apps);
  ToneLoopback* started = nullptr;
  std::pair<bool, std::uint32_t> asked{true, 0};
  LoopbackStarter starter = [&](bool exclude, std::uint32_t pid,
                                LoopbackFeed feed) -> std::expected<std::unique_ptr<LoopbackCapture>, std::string> {
    asked = {exclude, pid};
    EXPECT_EQ(feed.timeline.tolerance, 40ms);
    EXPECT_EQ(feed.timeline.rate, 48000U);
    EXPECT_EQ(feed.bytes_per_frame, 8U);
    auto capture = std::make_unique<ToneLoopback>(std::move(feed), 1000);
    started = capture.get();
    return capture;
  };
  const AudioStreamKey key = AudioStreamKey::IncludeTree{4242};
  auto stream = attach_stream(track, file.bin(), key, starter);
  ASSERT_TRUE(stream) << stream.error().display();
  EXPECT_EQ(asked, (std::pair<bool, std::uint32_t>{false, 4242}));
  ASSERT_TRUE(stream->loopback);
  GstElement* appsrc = stream->elements[0].get();
  gchar* name = gst_element_get_name(appsrc);
  EXPECT_STREQ(name, "audio0-include-4242");
  g_free(name);
  gboolean live = FALSE;
  gint64 min_latency = 0;
  g_object_get(appsrc, "is-live", &live, "min-latency", &min_latency, nullptr);
  EXPECT_TRUE(live);
  EXPECT_EQ(min_latency, 20'000'000);
  GstCaps* caps = gst_app_src_get_caps(GST_APP_SRC(appsrc));
  gchar* caps_text = gst_caps_to_string(caps);
  EXPECT_NE(std::string(caps_text).find("channel-mask=(bitmask)0x0000000000000003"), std::string::npos) << caps_text;
  g_free(caps_text);
  gst_caps_unref(caps);

  track.attached.emplace(key, std::move(*stream));
  file.play();
  file.run_for(2000ms);
  EXPECT_GT(started->pushed(), 100);
  file.finish();

  const auto samples = decode_track(file.path, 0);
  EXPECT_GE(samples.size(), 48000U * 18 / 10);
  EXPECT_GT(tone_level(samples, 1000), 0.1);
  EXPECT_GT(tone_level(samples, 1000), 20 * tone_level(samples, 440));

  // Detaching stops the loopback's thread before the branch goes.
  auto attached = std::move(track.attached.begin()->second);
  track.attached.clear();
  detach_stream(file.bin(), track.mixer.get(), std::move(attached));
  EXPECT_FALSE(has_element(file.bin(), "audio0-include-4242"));
}

TEST(TrackStream, LoopbackThatCannotStartLeavesNothingBehind) {
  TrackFile file(temp_file("track-no-loopback"));
  TrackRouterState& track = file.add(output_track(std::nullopt));
  LoopbackStarter refuse = [](bool, std::uint32_t, LoopbackFeed) -> std::expected<std::unique_ptr<LoopbackCapture>, std::string> {
    return std::unexpected(std::string("process 7 has no audio"));
  };
  auto stream = attach_stream(track, file.bin(), AudioStreamKey::ExcludeTree{7}, refuse);
  ASSERT_FALSE(stream);
  EXPECT_TRUE(stream.error().is<ProcessAudio>());
  EXPECT_EQ(stream.error().display(), "capturing process audio: process 7 has no audio");
  EXPECT_FALSE(has_element(file.bin(), "audio0-exclude-7"));
  EXPECT_EQ(sink_pads(track.mixer.get()), 1);
}

TEST(TrackStream, DeviceSourceOfAVanishedServerIsDetachedAndTheTrackGoesOn) {
  ASSERT_TRUE(ovist_capture::testing::on_test_desktop());
  TonePlayer tone(440, 20s);
  TrackFile file(temp_file("track-device-lost"));
  file.add(output_track(std::nullopt));
  file.add(output_track(std::nullopt));
  for (std::uint32_t i = 0; i < 2; ++i) {
    auto stream = attach_stream(file.tracks[i], file.bin(), AudioStreamKey::Loopback{std::nullopt}, {});
    ASSERT_TRUE(stream) << stream.error().display();
    file.tracks[i].attached.emplace(AudioStreamKey::Loopback{std::nullopt}, std::move(*stream));
  }
  file.play();
  ASSERT_TRUE(wait_for_sound(file, "track-level-0", 10s)) << "the tone never reached the track";
  file.run_for(300ms);

  ASSERT_EQ(run_command({"pactl", "exit"}).status, 0);
  std::set<std::uint32_t> lost;
  int levels_after = 0;
  auto watch = [&](GstMessage* m) {
    if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR) {
      const auto track = device_source_track(element_of(m));
      ASSERT_TRUE(track) << "error from " << element_of(m);
      if (lost.insert(*track).second) {
        EXPECT_TRUE(detach_device_source(file.pipeline, *track));
      }
    }
    const GstStructure* s = gst_message_get_structure(m);
    if (lost.size() == 2 && GST_MESSAGE_TYPE(m) == GST_MESSAGE_ELEMENT && s && gst_structure_has_name(s, "level")) {
      ++levels_after;
    }
  };
  file.run_for(2500ms, watch);
  EXPECT_EQ(lost, (std::set<std::uint32_t>{0, 1}));
  EXPECT_FALSE(has_element(file.bin(), "audio0"));
  EXPECT_FALSE(has_element(file.bin(), "audio1"));
  EXPECT_EQ(sink_pads(file.tracks[0].mixer.get()), 1);
  EXPECT_FALSE(detach_device_source(file.pipeline, 0));
  EXPECT_GT(levels_after, 10);  // the meters go on with the silent bed

  // The router's own detach of a branch already taken out is harmless.
  auto stale = std::move(file.tracks[0].attached.begin()->second);
  file.tracks[0].attached.clear();
  detach_stream(file.bin(), file.tracks[0].mixer.get(), std::move(stale));
  file.finish();

  const auto samples = decode_track(file.path, 0);
  EXPECT_GE(samples.size(), 48000U * 28 / 10);  // the whole run, before and after the loss

  EXPECT_GT(tone_level(samples, 440), 0.01);
}

// A device source whose streaming thread never comes back (as when the sound server's client
// library deadlocks on the server's exit): stopping it would wait for ever. The detach gives up
// on it after its deadline and leaves it behind out of the graph; the track keeps its silent
// bed and the pipeline still stops.
TEST(TrackStream, ADeviceSourceStuckInItsLibraryIsLeftBehindAndTheTrackGoesOn) {
  ovist_runtime::testing::CapturedLog log;
  TrackFile file(temp_file("track-device-stuck"));
  TrackRouterState& track = file.add(output_track(std::nullopt));
  // "audio0" as a device source would be, its thread held in a probe until the test ends.
  GstElement* source = gst_element_factory_make("audiotestsrc", device_source_name(0).c_str());
  ASSERT_NE(source, nullptr);
  g_object_set(source, "is-live", TRUE, nullptr);
  GstElement* convert = gst_element_factory_make("audioconvert", nullptr);
  GstElement* resample = gst_element_factory_make("audioresample", nullptr);
  auto filter = make_capsfilter(track.caps.get());
  ASSERT_TRUE(filter);
  gst_bin_add_many(file.bin(), source, convert, resample, *filter, nullptr);
  ASSERT_TRUE(gst_element_link_many(source, convert, resample, *filter, nullptr));
  GstPad* mixer_pad = gst_element_request_pad_simple(track.mixer.get(), "sink_%u");
  GstPad* out = gst_element_get_static_pad(*filter, "src");
  ASSERT_EQ(gst_pad_link(out, mixer_pad), GST_PAD_LINK_OK);
  gst_object_unref(out);
  gst_object_unref(mixer_pad);
  // Shared with the probe, which the thread left behind may still run after the test.
  struct Hold {
    std::mutex m;
    std::condition_variable cv;
    bool held = false;
    bool released = false;
    int buffers = 0;
  };
  auto hold = std::make_shared<Hold>();
  GstPad* src = gst_element_get_static_pad(source, "src");
  gst_pad_add_probe(
      src, GST_PAD_PROBE_TYPE_BUFFER,
      [](GstPad*, GstPadProbeInfo*, gpointer data) {
        Hold& h = **static_cast<std::shared_ptr<Hold>*>(data);
        std::unique_lock lock(h.m);
        if (++h.buffers <= 20) return GST_PAD_PROBE_OK;
        h.held = true;
        h.cv.notify_all();
        h.cv.wait(lock, [&] { return h.released; });
        return GST_PAD_PROBE_OK;
      },
      new std::shared_ptr<Hold>(hold), [](gpointer data) { delete static_cast<std::shared_ptr<Hold>*>(data); });
  gst_object_unref(src);
  file.play();
  {
    std::unique_lock lock(hold->m);
    ASSERT_TRUE(hold->cv.wait_for(lock, 10s, [&] { return hold->held; })) << "the source never ran";
  }

  EXPECT_TRUE(detach_device_source(file.pipeline, 0));
  EXPECT_FALSE(has_element(file.bin(), "audio0"));
  EXPECT_EQ(sink_pads(track.mixer.get()), 1);
  EXPECT_EQ(log.matching({"WARN", "an audio source did not stop; it is left behind", "source=audio0"}).size(), 1u);
  int levels = 0;
  file.run_for(1s, [&](GstMessage* m) {
    const GstStructure* s = gst_message_get_structure(m);
    if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_ELEMENT && s && gst_structure_has_name(s, "level")) ++levels;
  });
  EXPECT_GT(levels, 5);  // the track goes on with its silent bed
  file.finish();
  EXPECT_FALSE(decode_track(file.path, 0).empty());
  {
    std::lock_guard lock(hold->m);
    hold->released = true;
  }
  hold->cv.notify_all();
}

}  // namespace
}  // namespace ovist_capture::audio
