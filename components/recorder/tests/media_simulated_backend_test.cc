// The simulated backend's capture start, meters and audio tests, and the program that runs on it.
#include "recorder/media/simulated/backend.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "media_simulated_support.h"
#include "recorder/media/simulated/audio_test.h"
#include "recorder/media/simulated/capture.h"
#include "recorder/media/simulated/meter.h"
#include "recorder_process.h"

namespace ovist_recorder::testing {
namespace {

namespace media = ovist_recorder::media;
namespace sim = ovist_recorder::media::simulated;
namespace plib = ovist_protocol::library;
using media::CaptureEvent;
using ovist_runtime::Task;
using namespace std::chrono_literals;

// A track that takes part in the capture: the other settings keep their defaults, and the id is
// what level batches and track descriptions are matched by.
ovist_protocol::settings::AudioTrackSettings audio_track(const std::string& id, const std::string& name) {
  ovist_protocol::settings::AudioTrackSettings t;
  t.id = ovist_protocol::AudioTrackId{id};
  t.name = name;
  t.enabled = true;
  return t;
}

// Drives a whole backend through the fixture's runtime `rt_`. Captures run in the background here,
// so the tests wait for events or levels instead of stepping by hand.
class SimulatedBackendTest : public SimulatedMediaTest {
 protected:
  // The speed divides the real time between steps, not the media time of a step: at 100.0 a 250 ms
  // step comes every 2.5 ms. The backend holds a pointer to the runtime's blocking pool, so it
  // must not be used after `rt_` is gone.
  std::shared_ptr<sim::SimulatedBackend> backend(double speed) {
    return std::make_shared<sim::SimulatedBackend>(speed, &rt_.blocking());
  }
  // Gives each capture a fresh index. Zero is accepted here so that a test can see the backend
  // refuse it.
  media::CaptureConfig config(std::int64_t segment_us) {
    media::CaptureConfig c;
    c.index = new_index();
    c.segment = MediaTime{segment_us};
    return c;
  }
  // The lambda captures nothing and passes its inputs as parameters, so the coroutine does not
  // depend on the lifetime of the lambda object. The backend goes by reference and must live until
  // `run` returns.
  media::MediaResult<media::StartedCapture> start(sim::SimulatedBackend& b, media::CaptureConfig c) {
    // block_on needs a value it can default-construct.
    auto started = run([](sim::SimulatedBackend& backend, media::CaptureConfig config)
                           -> Task<std::optional<media::MediaResult<media::StartedCapture>>> {
      auto r = co_await backend.start_capture(std::move(config));
      co_return std::move(r);
    }(b, std::move(c)));
    // The coroutine has one way out and it fills the optional, so this takes the value without a
    // check.
    return std::move(*started);
  }
  // Waits for a level batch naming `track`.
  bool levels_for(ovist_runtime::broadcast::Receiver<media::levels::Batch>& rx, const std::string& track) {
    return run([](ovist_runtime::broadcast::Receiver<media::levels::Batch>& levels, std::string id) -> Task<bool> {
      const auto until = std::chrono::steady_clock::now() + 20s;
      while (std::chrono::steady_clock::now() < until) {
        // The race with a one-second sleep keeps a silent channel from blocking past the deadline:
        // the loop gets to check the time at least about once a second. Index 0 is the receive.
        auto won = co_await ovist_runtime::select(levels.recv(), ovist_runtime::time::sleep(1s));
        if (won.index() != 0) continue;
        auto& got = std::get<0>(won);
        // A receive that brings no batch does not end the wait; only a match or the deadline does.
        if (!got) continue;
        for (const auto& level : *got)
          if (level.track_id.value == id) co_return true;
      }
      co_return false;
    }(rx, track));
  }
};

TEST_F(SimulatedBackendTest, CaptureStartDescribesTheTracksAndTheStepOfItsSpeed) {
  auto b = backend(1.0);
  // A zero length is refused as an error result at the start, before a capture exists.
  auto no_segment = start(*b, config(0));
  ASSERT_FALSE(no_segment);
  EXPECT_EQ(no_segment.error().text, "segment length must be positive");
  EXPECT_EQ(no_segment.error().kind, media::MediaError::Kind::capture_start);

  auto plain = start(*b, config(2'000'000));
  ASSERT_TRUE(plain) << plain.error().text;
  EXPECT_EQ(plain->speed, 1.0);
  EXPECT_EQ(plain->tick, 250ms);
  EXPECT_EQ(plain->frames, nullptr);
  ASSERT_EQ(plain->tracks.size(), 1u);
  // Without a height or frame rate in the config, the track is described as 1920x1080 at 60 frames
  // per second, with no codec.
  EXPECT_EQ(plain->tracks[0], (plib::TrackInfo{0, plib::TrackKind(plib::VideoTrack{1920, 1080, 60, {}}),
                                                  "Video"}));

  auto c = config(2'000'000);
  c.height = 720;
  c.fps = 30;
  c.codec = ovist_protocol::settings::VideoCodec::hevc;
  c.audio_tracks = {audio_track("game", "Game"), audio_track("mic", "Microphone")};
  auto with_audio = start(*b, std::move(c));
  ASSERT_TRUE(with_audio);
  ASSERT_EQ(with_audio->tracks.size(), 3u);
  // The width follows the height at 16:9, so 720 gives 1280.
  EXPECT_EQ(with_audio->tracks[0].kind,
            plib::TrackKind(plib::VideoTrack{1280, 720, 30, ovist_protocol::settings::VideoCodec::hevc}));
  // Video takes index 0 and the audio tracks follow in the order of the config, so "mic", the
  // second one, is at index 2.
  const auto* mic = with_audio->tracks[2].kind.get<plib::AudioTrack>();
  ASSERT_NE(mic, nullptr);
  EXPECT_EQ(with_audio->tracks[2].index, 2u);
  EXPECT_EQ(with_audio->tracks[2].label, "Microphone");
  EXPECT_EQ(mic->track_id.value, "mic");
  EXPECT_EQ(mic->sample_rate, 48000u);
  EXPECT_EQ(mic->channels, 2u);

  // 250 ms divided by 10 is 25 ms. Zero and negative speeds give 250 s, the same as a speed of
  // 0.001, so there is no division by zero and no negative period.
  EXPECT_EQ(sim::step_period(10), 25ms);
  EXPECT_EQ(sim::step_period(0), 250s);
  EXPECT_EQ(sim::step_period(-2), 250s);
}

TEST_F(SimulatedBackendTest, ARunningCaptureStepsSealsAndEndsWithItsLastSegmentOnStop) {
  auto b = backend(100.0);
  auto levels = media::levels::broadcast();
  // Subscribed before the start, so no batch of this capture can be sent before there is a
  // receiver.
  auto watching = levels.subscribe();
  auto c = config(500'000);
  c.audio_tracks = {audio_track("game", "Game")};
  c.levels = levels;
  // Keeps a share of the index, because the config is moved into the capture below and the test
  // reads the sealed segments afterwards.
  auto index = c.index;
  auto started = start(*b, std::move(c));
  ASSERT_TRUE(started);
  EXPECT_EQ(started->tick, 2500us);
  // The capture publishes levels for its tracks while it runs.
  EXPECT_TRUE(levels_for(watching, "game"));

  std::vector<std::string> seen;
  MediaTime last_stats{0};
  for (;;) {
    auto event = run(next_event(started->events));
    ASSERT_TRUE(event);
    if (const auto* stats = std::get_if<CaptureEvent::Stats>(&event->value)) {
      ASSERT_TRUE(stats->stats);
      // 16384 bytes per media second are 131072 bits, which is 131 kbit/s in whole units. The
      // speed of 100 does not enter into it.
      EXPECT_EQ(stats->stats->bitrate_kbps, 131u);
      EXPECT_EQ(stats->stats->encode_ms_per_frame, 1.0F);
      // Each stats event moves the live edge by exactly one step of 250 ms; a lost or repeated
      // step would show here.
      EXPECT_EQ(stats->live_edge.value, last_stats.value + 250'000);
      last_stats = stats->live_edge;
      // Five steps pass two segment ends, at 0.5 s and 1 s, and leave 0.25 s open, so stopping
      // from here on yields at least three segments.
      if (last_stats.value == 1'250'000) break;
    }
  }
  started->control->stop();
  // A second stop must change nothing.
  started->control->stop();
  auto rest = run(drain(started->events));
  // The capture may take more steps between the last event read and the stop, so the final
  // position comes from the last stats still in the queue.
  MediaTime position = last_stats;
  for (const auto& e : rest)
    if (const auto* stats = std::get_if<CaptureEvent::Stats>(&e.value)) position = stats->live_edge;
  // Every step's media time is sealed, the rest in a shorter last segment.
  EXPECT_EQ(index->sealed_until(), position);
  const auto segments = index->list();
  ASSERT_GE(segments.size(), 3u);
  // The last segment is left out because the stop may have cut it short. Writing `i + 1 < size`
  // avoids an unsigned underflow on an empty list.
  for (std::size_t i = 0; i + 1 < segments.size(); ++i) EXPECT_EQ(segments[i].duration.value, 500'000);
}

TEST_F(SimulatedBackendTest, DroppingTheControlStopsAndDroppingTheBackendLosesAWindow) {
  auto b = backend(1.0);
  auto dropped = start(*b, config(2'000'000));
  ASSERT_TRUE(dropped);
  // Waiting for one event makes sure that some media exists, since a stop before the first step
  // would have nothing to seal.
  ASSERT_TRUE(run(next_event(dropped->events)));
  // Destroying the control must act like `stop()`. Nothing else ends this capture, so without that
  // the drain below would not finish.
  dropped->control.reset();
  auto after_drop = run(drain(dropped->events));
  // The first step's 250 ms end up in a short last segment.
  ASSERT_FALSE(after_drop.empty());
  EXPECT_TRUE(std::holds_alternative<CaptureEvent::SegmentSealed>(after_drop.back().value));

  auto c = config(2'000'000);
  c.target.value = media::CaptureTarget::Window{4242, true};
  auto window = start(*b, std::move(c));
  ASSERT_TRUE(window);
  // Only this pointer owns the backend here, so the reset destroys it while the capture still runs
  // and its control is still held.
  b.reset();
  auto lost = run(drain(window->events));
  bool saw_lost = false;
  // Looks through all the events because the position of the loss among them is not fixed.
  for (const auto& e : lost) saw_lost = saw_lost || std::holds_alternative<CaptureEvent::SourceLost>(e.value);
  EXPECT_TRUE(saw_lost);
}

TEST_F(SimulatedBackendTest, AFailedSegmentEndsTheCaptureWithCaptureLost) {
  auto b = backend(100.0);
  auto c = config(250'000);
  // Removed before the start, yet the start succeeds: the folder is not needed until the first
  // segment is written. With 250 ms segments that is in the very first step.
  std::filesystem::remove_all(store_->root() / c.index->session_id().to_string());
  auto started = start(*b, std::move(c));
  ASSERT_TRUE(started);
  auto events = run(drain(started->events));
  // The step fails at its seal and so sends no stats; the failure is the one event before the
  // channel closes.
  ASSERT_EQ(events.size(), 1u);
  const auto* failed = std::get_if<CaptureEvent::Failed>(&events[0].value);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->problem, media::capture_lost("No such file or directory (os error 2)"));
}

TEST(SimulatedMeterLevels, FollowTheTrackGainWithinTheirBounds) {
  // 2300 steps of 0.01 s cover 23 s, ten rounds of the 2.3 s burst pattern.
  for (int step = 0; step < 2300; ++step) {
    const float t = static_cast<float>(step) * 0.01F;
    const auto level = sim::level_at(0, t, 1.0F);
    // The first 0.2 s of each 2.3 s are a burst, which shifts both limits up by 10 dB, from
    // -30..-18 to -20..-8.
    const bool burst = std::fmod(t, 2.3F) < 0.2F;
    EXPECT_GE(level.rms_db, burst ? -20.0F : -30.0F) << t;
    EXPECT_LE(level.rms_db, burst ? -8.0F : -18.0F) << t;
    EXPECT_LE(level.peak_db, 0.0F);
    // A gain of zero ends at a fixed floor of -90 dB, not at the minus infinity its logarithm
    // would give; the peak stays 9 dB above it.
    EXPECT_EQ(sim::level_at(1, t, 0.0F).rms_db, -90.0F);
    EXPECT_EQ(sim::level_at(1, t, 0.0F).peak_db, -81.0F);
    // A very large gain is held at full scale, 0 dB.
    EXPECT_LE(sim::level_at(0, t, 1000.0F).peak_db, 0.0F);
  }
}

TEST_F(SimulatedBackendTest, MetersPublishLevelsTakeGainsAndClearTheirTracksOnRelease) {
  auto b = backend(1.0);
  auto levels = media::levels::broadcast();
  auto watching = levels.subscribe();
  auto first = run(b->open_meter({media::MeterTrack{"a", 1.0F, "A", {}}}, levels));
  ASSERT_TRUE(first);
  auto second = run(b->open_meter({media::MeterTrack{"b", 1.0F, "B", {}}, media::MeterTrack{"c", 0.5F, "C", {}}}, levels));
  ASSERT_TRUE(second);
  {
    // The inner block gives the mutex back before the test waits for levels, which can take many
    // seconds.
    std::lock_guard lk(b->state()->m);
    // The second meter's tracks replace those of the first; "a" is gone although the first meter
    // is still held.
    EXPECT_EQ(b->state()->meter_tracks, (std::vector<std::string>{"b", "c"}));
  }
  EXPECT_TRUE(levels_for(watching, "c"));
  (*second)->set_gain("nobody", 2.0);
  (*second)->set_gain("c", 0.25);
  {
    std::lock_guard lk(b->state()->m);
    // The gain for "nobody" leaves no entry: a track the meter does not have is ignored.
    EXPECT_EQ(b->state()->gain_log, (std::vector<std::pair<std::string, double>>{{"c", 0.25}}));
  }
  // `second->` reaches the owning pointer inside the result, so this destroys the meter itself,
  // whereas `(*second)->` above calls the meter.
  second->reset();
  std::lock_guard lk(b->state()->m);
  // No list at all, which differs from an empty one; the first meter's track does not come back
  // either.
  EXPECT_EQ(b->state()->meter_tracks, std::nullopt);
}

TEST(SimulatedAudioTestFile, IsSilentMonoPcmOfTheRequestedLength) {
  const auto wav = sim::silent_wav(*sim::wav_samples(ovist_protocol::MediaTime{1'500'000}));
  // 1.5 s at 8000 samples per second are 12000 samples of two bytes, behind a 44-byte header.
  ASSERT_EQ(wav.size(), 44u + 24000u);
  // Reads a little-endian number. The cast to `unsigned char` comes first because a negative
  // `char` would be sign-extended and spoil the upper bytes.
  const auto u32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(wav[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(wav[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(wav[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(wav[at + 3])) << 24;
  };
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  // The RIFF size leaves out its own first 8 bytes: 24000 + 44 - 8 = 24036.
  EXPECT_EQ(u32(4), 24036u);
  EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(u32(16), 16u);
  // The explicit length is needed because the text contains zero bytes, at which a plain string
  // literal would end. The two fields say PCM and one channel.
  EXPECT_EQ(wav.substr(20, 4), std::string("\x01\x00\x01\x00", 4));
  EXPECT_EQ(u32(24), 8000u);
  // 8000 samples of two bytes make 16000 bytes per second; the next fields are the two bytes per
  // sample frame and the 16 bits per sample.
  EXPECT_EQ(u32(28), 16000u);
  EXPECT_EQ(wav.substr(32, 4), std::string("\x02\x00\x10\x00", 4));
  EXPECT_EQ(wav.substr(36, 4), "data");
  EXPECT_EQ(u32(40), 24000u);
  EXPECT_EQ(wav.find_first_not_of('\0', 44), std::string::npos);

  EXPECT_EQ(sim::silent_wav(*sim::wav_samples(ovist_protocol::MediaTime{0})).size(), 44u);
  // A negative length counts as zero, and other lengths round to the nearest sample. The largest
  // case below is 268436 s at 16000 bytes per second, 4294976000 bytes, just over the 4294967295
  // that a 32-bit size can hold.
  EXPECT_EQ(sim::wav_samples(ovist_protocol::MediaTime{-5}), 0u);
  EXPECT_EQ(sim::wav_samples(ovist_protocol::MediaTime{187}), 1u);   // 1.496 samples
  EXPECT_EQ(sim::wav_samples(ovist_protocol::MediaTime{188}), 2u);   // 1.504 samples
  // 74.6 hours no longer fit the format's sizes.
  EXPECT_EQ(sim::wav_samples(ovist_protocol::MediaTime{268'436'000'000}), std::nullopt);
  // The wait is the length divided by the speed: 2 s / 4 = 500 ms. A speed of zero counts as
  // 0.001, which gives 2000 s.
  EXPECT_EQ(sim::audio_test_wait(ovist_protocol::MediaTime{2'000'000}, 4.0), 500ms);
  EXPECT_EQ(sim::audio_test_wait(ovist_protocol::MediaTime{2'000'000}, 0.0), 2000s);
}

TEST_F(SimulatedBackendTest, AnAudioTestWritesItsWavBesideTheRequestedName) {
  // At this speed the 1.5 s test takes about 1.5 ms of real time.
  auto b = backend(1000.0);
  media::AudioTestRequest request{ovist_protocol::AudioTestId::generate(),
                                  {media::MeterTrack{"game", 1.0F, "Game", {}}},
                                  MediaTime{1'500'000},
                                  dir_.path() / "tests" / "new" / "test.m4a",
                                  media::levels::broadcast()};
  auto done = run(b->start_audio_test(request));
  ASSERT_TRUE(done) << done.error().text;
  // The extension is replaced because the content is WAV whatever was asked for, so callers must
  // use the returned path. The missing folders `tests/new` are made on the way.
  EXPECT_EQ(done->path, dir_.path() / "tests" / "new" / "test.wav");
  EXPECT_EQ(done->duration.value, 1'500'000);
  EXPECT_EQ(std::filesystem::file_size(done->path), 44u + 24000u);
  {
    std::lock_guard lk(b->state()->m);
    // One entry for each test, holding the ids of its tracks.
    EXPECT_EQ(b->state()->audio_test_log, (std::vector<std::vector<std::string>>{{"game"}}));
  }

  // 300 hours are far above the format's limit of about 74.6. The `LL` makes the product 64-bit,
  // as 1.08e12 would overflow an `int`.
  request.length = MediaTime{300LL * 3600 * 1'000'000};
  auto too_long = run(b->start_audio_test(request));
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().text, "job input is invalid: audio test too long");

  // Short again, so that the length is no longer a reason to fail and the blocked folder is what
  // the result shows.
  request.length = MediaTime{1'000};
  request.path = dir_.path() / "blocked" / "test";
  put(dir_.path() / "blocked", "a file, not a folder");
  auto blocked = run(b->start_audio_test(request));
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().kind, media::MediaError::Kind::io);
}

TEST(SimulatedProgram, RunSimulatedStartsListensAndMapsNoGStreamer) {
  TempDir home;
  // Port 0 lets the system pick a free port, so the expected output stops before the number.
  RecorderProcess recorder({"--data-dir", (home.path() / "data").string(), "run", "--simulated", "--supervised",
                            "--port", "0"},
                           {"HOME=" + home.path().string(), "NO_COLOR=1"});
  ASSERT_TRUE(recorder.wait_for_output("ovist-recorder (simulated) listening on http://127.0.0.1:")) << recorder.out();
  const std::string maps = slurp("/proc/" + std::to_string(recorder.pid()) + "/maps");
  // An unreadable maps file would come back empty and let the next check pass without proof.
  EXPECT_FALSE(maps.empty());
  EXPECT_EQ(maps.find("libgstreamer"), std::string::npos);
  // With `--supervised` the end of standard input is the request to stop, so the program must exit
  // with 0 without a signal.
  recorder.close_stdin();
  EXPECT_EQ(recorder.wait_exit(), 0) << recorder.out() << recorder.err();
}

}  // namespace
}  // namespace ovist_recorder::testing
