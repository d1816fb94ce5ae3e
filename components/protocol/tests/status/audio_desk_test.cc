#include "protocol/status/audio_test.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>

#include "protocol/status/audio_program.h"
#include "protocol/status/track_level.h"
#include "read_helpers.h"

namespace ovist_protocol::status {
namespace {

using testing::value_fault_of;
using testing::round_trip;

TEST(AudioRecords, ReadAndWrite) {
  EXPECT_EQ(round_trip<AudioProgram>(R"({"exe":"a.exe","name":"A","category":"voiceChat","playingAudio":true,"hasWindow":false})"),
            R"({"exe":"a.exe","name":"A","path":null,"category":"voiceChat","playingAudio":true,"hasWindow":false,"icon":null})");
  EXPECT_EQ(value_fault_of<AudioProgram>(R"({"exe":"a.exe","name":"A","category":"VoiceChat","playingAudio":true,"hasWindow":false})"),
            "unknown variant `VoiceChat`, expected one of `voiceChat`, `music`, `browser`, `other`");

  std::string id = AudioTestId::generate().to_string();
  std::string test = R"({"id":")" + id + R"(","target":{"type":"track","trackId":"mic"},"length":5000000,"state":{"type":"recording","startedAt":17}})";
  EXPECT_EQ(round_trip<AudioTest>(test), test);
  EXPECT_EQ(round_trip<AudioTestState>(R"({"type":"stopped","message":"x"})"), R"({"type":"stopped"})");
  EXPECT_EQ(value_fault_of<AudioTestTarget>(R"({"type":"track"})"), "missing field `trackId`");
  EXPECT_EQ(value_fault_of<AudioTestState>(R"({"type":"paused"})"),
            "unknown variant `paused`, expected one of `recording`, `ready`, `stopped`, `failed`");
  EXPECT_EQ(value_fault_of<AudioTestState>(R"({"type":"ready","duration":1e6})"),
            "invalid type: floating point `1000000.0`, expected i64");

  TrackLevel broken{AudioTrackId{"mic"}, std::numeric_limits<float>::infinity(), -90.0f, true};
  std::string written = json::to_json(broken);
  EXPECT_EQ(written, R"({"trackId":"mic","peakDb":null,"rmsDb":-90.0,"clipping":true})");
  EXPECT_EQ(value_fault_of<TrackLevel>(written), "invalid type: null, expected f32");
  EXPECT_EQ(audio_test_duration(2.5000009).value, 2500000);
  EXPECT_EQ(audio_test_duration(1e300).value, std::numeric_limits<std::int64_t>::max());
}

TEST(LevelBatcher, KeepsTheLoudestReadingsAndBatchesOnARepeatAfter40Ms) {
  using Clock = LevelBatcher::Clock;
  using std::chrono::milliseconds;
  LevelBatcher b;
  Clock::time_point t0 = Clock::time_point{} + std::chrono::hours(1);
  AudioTrackId mic{"mic"}, game{"game"};
  float nan = std::nanf("");
  EXPECT_FALSE(b.add(mic, {-120.0f, nan}, {-150.0f}, t0));
  EXPECT_FALSE(b.add(game, {-0.5f}, {-3.0f}, t0 + milliseconds(1)));
  // A repeat of mic with no batch before: the batch goes out, silence at the floor.
  auto first = b.add(mic, {-20.0f, -10.0f}, {-30.0f}, t0 + milliseconds(2));
  ASSERT_TRUE(first);
  ASSERT_EQ(first->size(), 2u);
  EXPECT_EQ((*first)[0], (TrackLevel{mic, kSilenceDb, kSilenceDb, false}));
  EXPECT_EQ((*first)[1], (TrackLevel{game, -0.5f, -3.0f, true}));

  // Within 40 ms of that batch a repeat only merges, keeping the highest values.
  EXPECT_FALSE(b.add(mic, {-0.51f}, {nan}, t0 + milliseconds(41)));
  auto second = b.add(mic, {-60.0f}, {-70.0f}, t0 + milliseconds(42));
  ASSERT_TRUE(second);
  ASSERT_EQ(second->size(), 1u);
  EXPECT_EQ((*second)[0], (TrackLevel{mic, -0.51f, -30.0f, false}));
  auto third = b.add(mic, {}, {}, t0 + milliseconds(82));
  ASSERT_TRUE(third);
  EXPECT_EQ((*third)[0], (TrackLevel{mic, -60.0f, -70.0f, false}));
  auto silent = b.add(mic, {}, {}, t0 + milliseconds(200));
  ASSERT_TRUE(silent);
  EXPECT_EQ((*silent)[0], (TrackLevel{mic, kSilenceDb, kSilenceDb, false}));
}

TEST(AudioTestDesk, ASecondTestStopsTheFirst) {
  AudioTestDesk desk;
  std::vector<AudioTrackId> enabled{AudioTrackId{"mic"}, AudioTrackId{"game"}};
  auto first = desk.start(AudioTestTarget{AudioTestTarget::Track{AudioTrackId{"mic"}}}, enabled, UnixMillis{10});
  ASSERT_TRUE(first);
  ASSERT_EQ(first->size(), 1u);
  EXPECT_EQ((*first)[0].length, kTrackTestLength);
  EXPECT_EQ((*first)[0].state, (AudioTestState{AudioTestState::Recording{UnixMillis{10}}}));
  AudioTestId old_id = (*first)[0].id;

  auto second = desk.start(AudioTestTarget{AudioTestTarget::Mix{}}, enabled, UnixMillis{20});
  ASSERT_TRUE(second);
  ASSERT_EQ(second->size(), 2u);  // two audioTestUpdated: the old test stopped, then the new one
  EXPECT_EQ((*second)[0].id, old_id);
  EXPECT_TRUE((*second)[0].state.is<AudioTestState::Stopped>());
  EXPECT_NE((*second)[1].id, old_id);
  EXPECT_EQ((*second)[1].length, kMixTestLength);
  EXPECT_TRUE((*second)[1].state.is<AudioTestState::Recording>());

  // A late result of the replaced test changes nothing.
  EXPECT_EQ(desk.finish(old_id, MediaTime{1}), std::nullopt);
  EXPECT_EQ(desk.stop(old_id).error(), "audio test " + old_id.to_string() + " is not recording");

  AudioTestId new_id = (*second)[1].id;
  auto ready = desk.finish(new_id, MediaTime{7'999'000});
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->state, (AudioTestState{AudioTestState::Ready{MediaTime{7'999'000}}}));
  EXPECT_EQ(desk.stop(new_id).error(), "audio test " + new_id.to_string() + " is not recording");
  EXPECT_TRUE(desk.current()->state.is<AudioTestState::Ready>());

  // A test started after the last one ended stops nothing.
  auto third = desk.start(AudioTestTarget{AudioTestTarget::Mix{}}, enabled, UnixMillis{30});
  ASSERT_TRUE(third);
  EXPECT_EQ(third->size(), 1u);
  auto failed = desk.fail((*third)[0].id, std::string(kAudioTestCancelled));
  ASSERT_TRUE(failed);
  EXPECT_EQ(json::to_json(failed->state), R"({"type":"failed","message":"the audio test was cancelled"})");
  EXPECT_EQ(audio_test_task_failed("panic"), "audio test task failed: panic");
}

TEST(AudioTestDesk, RefusesTracksThatAreNotEnabled) {
  AudioTestDesk desk;
  EXPECT_EQ(desk.start(AudioTestTarget{AudioTestTarget::Track{AudioTrackId{"mic"}}}, {AudioTrackId{"game"}}, UnixMillis{1})
                .error(),
            "audio track mic is not enabled");
  EXPECT_EQ(desk.start(AudioTestTarget{AudioTestTarget::Mix{}}, {}, UnixMillis{1}).error(), "no audio track is enabled");
  EXPECT_EQ(desk.current(), std::nullopt);
  auto running = desk.start(AudioTestTarget{AudioTestTarget::Mix{}}, {AudioTrackId{"game"}}, UnixMillis{1});
  ASSERT_TRUE(running);
  auto stopped = desk.stop((*running)[0].id);
  ASSERT_TRUE(stopped);
  EXPECT_TRUE(stopped->state.is<AudioTestState::Stopped>());
}

}  // namespace
}  // namespace ovist_protocol::status
