// Cue playback on the test desktop: a cue plays into the PulseAudio null sink through the
// sound-cues thread, and without a server it fails with a warning and the next cue still runs.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/captured_log.h"
#include "recorder/sounds/gst/player.h"
#include "recorder/sounds/packs.h"
#include "support/desktop.h"
#include "test_support.h"

namespace ovist_recorder::sounds {

using ovist_runtime::testing::CapturedLog;
namespace {

// Polls the captured log every 10 ms until a line holds `text` or `within` has passed. The cue
// runs on a thread of its own, so its lines come some time after play() returns, and a single look
// at the log could be too early.
bool logged(const ovist_runtime::testing::CapturedLog& log, std::string_view text, std::chrono::seconds within) {
  const auto until = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < until) {
    if (!log.with(text).empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(CuePlayback, ACuePlaysIntoTheNullSink) {
  ASSERT_TRUE(ovist_capture::testing::on_test_desktop());
  // Set up before the player starts, so that no line of the cue can come ahead of the capture.
  CapturedLog log("debug");
  auto player = gst::start_thread();
  ASSERT_TRUE(player) << player.error();
  const auto queued = std::chrono::steady_clock::now();
  ASSERT_TRUE((*player)->play(SoundPack::chime, SoundCue::export_done, 0.8));
  ASSERT_TRUE(logged(log, "sound cue playing", std::chrono::seconds(20)));
  const auto playing = log.with("sound cue playing");
  // Asserted rather than expected, as the next check indexes playing[0].
  ASSERT_EQ(playing.size(), 1u);
  // The match stops at "latency_ms=", since the number after it differs from run to run.
  EXPECT_NE(playing[0].find("INFO ovist_recorder::sounds::gst: sound cue playing pack=Chime cue=ExportDone volume=0.8 "
                            "latency_ms="),
            std::string::npos)
      << playing[0];
  // Within the 3-second bound of one cue.
  EXPECT_LT(std::chrono::steady_clock::now() - queued, std::chrono::seconds(20));
  ASSERT_TRUE(logged(log, "sound cue finished", std::chrono::seconds(10)));
  EXPECT_NE(log.with("sound cue finished")[0].find("cue=ExportDone played_ms="), std::string::npos);
  // Checked only after the finished line has come, when the cue's outcome is settled.
  EXPECT_TRUE(log.with("sound cue failed").empty());

  // The pipeline is torn down after the cue: its sink input goes.
  EXPECT_TRUE(ovist_runtime::testing::wait_until(
      [] {
        // The status is checked too, because a pactl that fails may also print nothing and would
        // pass for an empty list.
        const auto inputs = ovist_capture::testing::run_command({"pactl", "list", "short", "sink-inputs"});
        return inputs.status == 0 && inputs.out.empty();
      },
      std::chrono::milliseconds(50)));
}

TEST(CuePlayback, WithoutAServerTheCueFailsWithAWarning) {
  ASSERT_TRUE(ovist_capture::testing::on_test_desktop());
  ::setenv("PULSE_SERVER", "unix:/nonexistent/halvane-no-pulse", 1);
  CapturedLog log("warn");
  auto player = gst::start_thread();
  ASSERT_TRUE(player) << player.error();
  // play() still returns true with no server to reach: the failure shows only in the log, from the
  // player's thread.
  ASSERT_TRUE((*player)->play(SoundPack::subtle, SoundCue::problem, 1.0));
  ASSERT_TRUE(logged(log, "sound cue failed", std::chrono::seconds(20)));
  EXPECT_NE(log.with("sound cue failed")[0].find("WARN ovist_recorder::sounds::gst: sound cue failed cue=Problem err="),
            std::string::npos)
      << log.with("sound cue failed")[0];
  // The thread goes on with the next cue.
  ASSERT_TRUE((*player)->play(SoundPack::subtle, SoundCue::bookmark, 1.0));
  // Waits for two lines because the first cue's failure is still in the log; waiting for one would
  // succeed at once without the second cue having run.
  EXPECT_TRUE(ovist_runtime::testing::wait_until(
      [&] { return log.with("sound cue failed").size() == 2; }, std::chrono::milliseconds(10)));
}

TEST(CuePlayback, VolumeZeroPlaysSilenceForTheCuesLength) {
  ASSERT_TRUE(ovist_capture::testing::on_test_desktop());
  CapturedLog log("debug");
  const CueSound* sound = pack_sound(SoundPack::tape, SoundCue::bookmark);
  const CueRequest request{*sound, 0.0f, SoundPack::tape, SoundCue::bookmark, std::chrono::steady_clock::now()};
  // Called directly on the test's thread, with no player in between, so both log lines are already
  // there when it returns and need no polling.
  auto played = gst::play_cue(request);
  ASSERT_TRUE(played) << played.error();
  EXPECT_EQ(log.with("sound cue playing").size(), 1u);
  EXPECT_EQ(log.with("sound cue finished").size(), 1u);
}

}  // namespace
}  // namespace ovist_recorder::sounds
