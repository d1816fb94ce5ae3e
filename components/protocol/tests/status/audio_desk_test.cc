/*
 * Tests the JSON form of the audio records and the desk that keeps track of one running audio
 * test. The desk is driven by calls alone: a start returns the records that changed, and later
 * calls name a test by the id from that result. Times are passed in as plain values, so the tests
 * need neither a clock nor audio hardware. A result or stop for a test that is no longer recording
 * must leave the desk as it is.
 */
#include "protocol/status/audio_test.h"

#include <gtest/gtest.h>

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
  // `path` and `icon` may be absent when read but are written as null, so the output has more
  // members than the input.
  EXPECT_EQ(round_trip<AudioProgram>(R"({"exe":"a.exe","name":"A","category":"voiceChat","playingAudio":true,"hasWindow":false})"),
            R"({"exe":"a.exe","name":"A","path":null,"category":"voiceChat","playingAudio":true,"hasWindow":false,"icon":null})");
  EXPECT_EQ(value_fault_of<AudioProgram>(R"({"exe":"a.exe","name":"A","category":"VoiceChat","playingAudio":true,"hasWindow":false})"),
            "unknown variant `VoiceChat`, expected one of `voiceChat`, `music`, `browser`, `other`");

  std::string id = AudioTestId::generate().to_string();
  // The id is generated on each run, so the text is put together around it. Members stand in
  // written order, because the result is compared as text.
  std::string test = R"({"id":")" + id + R"(","target":{"type":"track","trackId":"mic"},"length":5000000,"state":{"type":"recording","startedAt":17}})";
  EXPECT_EQ(round_trip<AudioTest>(test), test);
  // An unknown member is skipped on reading and therefore missing from what is written back.
  EXPECT_EQ(round_trip<AudioTestState>(R"({"type":"stopped","message":"x"})"), R"({"type":"stopped"})");
  EXPECT_EQ(value_fault_of<AudioTestTarget>(R"({"type":"track"})"), "missing field `trackId`");
  EXPECT_EQ(value_fault_of<AudioTestState>(R"({"type":"paused"})"),
            "unknown variant `paused`, expected one of `recording`, `ready`, `stopped`, `failed`");
  // `1e6` is a whole number, but its notation makes it a floating point value, which an integer
  // field refuses.
  EXPECT_EQ(value_fault_of<AudioTestState>(R"({"type":"ready","duration":1e6})"),
            "invalid type: floating point `1000000.0`, expected i64");

  // JSON has no infinity, so the peak is written as null. The reader wants a number there, so such
  // a record can be written but not read back.
  TrackLevel broken{AudioTrackId{"mic"}, std::numeric_limits<float>::infinity(), -90.0f, true};
  std::string written = json::to_json(broken);
  EXPECT_EQ(written, R"({"trackId":"mic","peakDb":null,"rmsDb":-90.0,"clipping":true})");
  EXPECT_EQ(value_fault_of<TrackLevel>(written), "invalid type: null, expected f32");
}

TEST(AudioTestDesk, ASecondTestStopsTheFirst) {
  AudioTestDesk desk;
  std::vector<AudioTrackId> enabled{AudioTrackId{"mic"}, AudioTrackId{"game"}};
  auto first = desk.start(AudioTestTarget{AudioTestTarget::Track{AudioTrackId{"mic"}}}, enabled, UnixMillis{10});
  ASSERT_TRUE(first);
  ASSERT_EQ(first->size(), 1u);
  EXPECT_EQ((*first)[0].length, kTrackTestLength);
  EXPECT_EQ((*first)[0].state, (AudioTestState{AudioTestState::Recording{UnixMillis{10}}}));
  // Kept because the next start replaces the test, and the checks below need the id of the old
  // one.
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
  // A finished test stays current with its result; it is not cleared when it ends.
  EXPECT_TRUE(desk.current()->state.is<AudioTestState::Ready>());

  // A test started after the last one ended stops nothing.
  auto third = desk.start(AudioTestTarget{AudioTestTarget::Mix{}}, enabled, UnixMillis{30});
  ASSERT_TRUE(third);
  EXPECT_EQ(third->size(), 1u);
  auto failed = desk.fail((*third)[0].id, std::string(kAudioTestCancelled));
  ASSERT_TRUE(failed);
  EXPECT_EQ(json::to_json(failed->state), R"({"type":"failed","message":"the audio test was cancelled"})");
}

TEST(AudioTestDesk, RefusesTracksThatAreNotEnabled) {
  AudioTestDesk desk;
  EXPECT_EQ(desk.start(AudioTestTarget{AudioTestTarget::Track{AudioTrackId{"mic"}}}, {AudioTrackId{"game"}}, UnixMillis{1})
                .error(),
            "audio track mic is not enabled");
  EXPECT_EQ(desk.start(AudioTestTarget{AudioTestTarget::Mix{}}, {}, UnixMillis{1}).error(), "no audio track is enabled");
  // Both refused starts must leave no trace, or the desk would hold a test that never ran.
  EXPECT_EQ(desk.current(), std::nullopt);
  auto running = desk.start(AudioTestTarget{AudioTestTarget::Mix{}}, {AudioTrackId{"game"}}, UnixMillis{1});
  ASSERT_TRUE(running);
  auto stopped = desk.stop((*running)[0].id);
  ASSERT_TRUE(stopped);
  EXPECT_TRUE(stopped->state.is<AudioTestState::Stopped>());
}

}  // namespace
}  // namespace ovist_protocol::status
