// The cue outputs: the sound-cues thread over a playback fake and a hand-moved clock (order, the
// one-second staleness rule, failures, previews), and the null output's log line.
#include "recorder/sounds/output.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "support/captured_log.h"
#include "recorder/sounds/packs.h"
#include "test_support.h"

namespace ovist_recorder::sounds {

using ovist_runtime::testing::CapturedLog;
namespace {

using std::chrono::milliseconds;

// Records what it plays; holds each playback until the test lets it end.
struct Playback {
  // Guards the fields marked m, which the cue thread writes and the test reads. The clock is
  // atomic instead, so the test can move it without the lock.
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::pair<SoundCue, SoundPack>> played;  // m
  std::vector<std::string> threads;                    // m
  // At 0 every playback is held; the large default means none is.
  int allowed = 1 << 20;                               // m: playbacks that may end
  std::atomic<std::int64_t> now_ms{1'000'000};
  // Not guarded: a test sets it before start_thread, and the cue thread only reads it.
  std::optional<SoundCue> fail_on;

  CueClock::time_point now() const { return CueClock::time_point{} + milliseconds(now_ms.load()); }
  // Runs on the cue thread. The cue is recorded before the wait, so count() tells how many
  // playbacks have begun, not how many have ended.
  std::expected<void, std::string> play(const CueRequest& r) {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    std::unique_lock lk(m);
    played.emplace_back(r.cue, r.pack);
    threads.emplace_back(name);
    cv.notify_all();
    // Waiting gives up m, so the test can still call count() and raise allowed while a playback is
    // held.
    cv.wait(lk, [&] { return allowed > 0; });
    --allowed;
    if (fail_on == r.cue) return std::unexpected(std::string("sink went away"));
    return {};
  }
  std::size_t count() {
    std::lock_guard lk(m);
    return played.size();
  }
};

TEST(CueThread, PlaysInOrderAndDropsCuesThatWaitedMoreThanASecond) {
  CapturedLog log("debug");
  auto pb = std::make_shared<Playback>();
  {
    std::lock_guard lk(pb->m);
    pb->allowed = 0;
  }
  auto player = start_thread([pb](const CueRequest& r) { return pb->play(r); }, [pb] { return pb->now(); });
  ASSERT_TRUE(player) << player.error();
  auto& out = **player;

  // The first cue plays for a long time (in the clock's eyes).
  ASSERT_TRUE(out.play(SoundPack::chime, SoundCue::session_started, 0.5));
  // The first cue must have begun before the clock moves. Still queued, it could itself grow too
  // old and be dropped.
  ASSERT_TRUE(ovist_runtime::testing::wait_until([&] { return pb->count() == 1; }));
  ASSERT_TRUE(out.play(SoundPack::chime, SoundCue::problem, 0.5));
  // Problem was queued at 1,000,000 and ExportDone will be at 1,000,001, so a single reading of
  // 1,001,001 puts them on either side of the limit. The cue thread is held meanwhile, so the ages
  // are right only if play() notes the time as it is called.
  pb->now_ms += 1;
  ASSERT_TRUE(out.play(SoundPack::tape, SoundCue::export_done, 0.5));
  // Problem waited 1001 ms, ExportDone exactly 1000 ms: only the first is dropped.
  pb->now_ms += 1000;
  {
    // Release comes after the clock has moved; the other way round, the thread could reach Problem
    // while it was still fresh and play it.
    std::lock_guard lk(pb->m);
    pb->allowed = 1 << 20;
    pb->cv.notify_all();
  }
  ASSERT_TRUE(ovist_runtime::testing::wait_until([&] { return pb->count() == 2; }));
  // Declared after player, so the lock is given up before the player's end waits for its thread.
  std::lock_guard lk(pb->m);
  EXPECT_EQ(pb->played, (std::vector<std::pair<SoundCue, SoundPack>>{{SoundCue::session_started, SoundPack::chime},
                                                                     {SoundCue::export_done, SoundPack::tape}}));
  EXPECT_EQ(pb->threads.at(0), "sound-cues");
  const auto skipped = log.with("sound cue skipped: waited too long");
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_NE(skipped[0].find("DEBUG ovist_recorder::sounds::gst: sound cue skipped: waited too long cue=Problem"),
            std::string::npos)
      << skipped[0];
}

TEST(CueThread, AFailedCueIsLoggedAndTheNextPlays) {
  CapturedLog log("warn");
  auto pb = std::make_shared<Playback>();
  pb->fail_on = SoundCue::bookmark;
  auto player = start_thread([pb](const CueRequest& r) { return pb->play(r); }, [pb] { return pb->now(); });
  ASSERT_TRUE(player);
  ASSERT_TRUE((*player)->play(SoundPack::subtle, SoundCue::bookmark, 1.0));
  // A preview is the pack's ClipSaved; pack none plays nothing.
  ASSERT_TRUE((*player)->preview(SoundPack::none, 1.0));
  ASSERT_TRUE((*player)->preview(SoundPack::tape, 1.0));
  // The failed bookmark counts too, since play records before it fails. Had the none preview been
  // queued, it would stand at index 1 in place of the tape one.
  ASSERT_TRUE(ovist_runtime::testing::wait_until([&] { return pb->count() == 2; }));
  std::lock_guard lk(pb->m);
  EXPECT_EQ(pb->played.at(1), (std::pair{SoundCue::clip_saved, SoundPack::tape}));
  ASSERT_TRUE(ovist_runtime::testing::wait_until([&] { return !log.with("sound cue failed").empty(); }));
  EXPECT_NE(log.with("sound cue failed")[0].find(
                "WARN ovist_recorder::sounds::gst: sound cue failed cue=Bookmark err=\"sink went away\""),
            std::string::npos)
      << log.with("sound cue failed")[0];
}

TEST(CueThread, ThePlayersEndWaitsForTheCueThatPlaysAndDropsTheRest) {
  auto pb = std::make_shared<Playback>();
  {
    std::lock_guard lk(pb->m);
    pb->allowed = 0;
  }
  auto player = start_thread([pb](const CueRequest& r) { return pb->play(r); }, [pb] { return pb->now(); });
  ASSERT_TRUE(player);
  ASSERT_TRUE((*player)->play(SoundPack::chime, SoundCue::session_stopped, 0.5));
  ASSERT_TRUE(ovist_runtime::testing::wait_until([&] { return pb->count() == 1; }));
  // Queued behind the held playback, so it has not begun when the player ends.
  ASSERT_TRUE((*player)->play(SoundPack::chime, SoundCue::bookmark, 0.5));
  // The last copy goes while SessionStopped plays: its end waits for that playback.
  std::atomic<bool> gone{false};
  // The reset blocks until the held playback ends, and this test thread is the one that releases
  // it. Done here directly, it would hang.
  std::thread ending([&] {
    // Resets the pointer inside the expected, which drops the last owner of the player.
    player->reset();
    gone = true;
  });
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_FALSE(gone.load());
  {
    std::lock_guard lk(pb->m);
    // From here Bookmark would be free to play as well, so its absence below comes from the
    // player's end and not from the hold.
    pb->allowed = 1 << 20;
    pb->cv.notify_all();
  }
  ending.join();
  EXPECT_TRUE(gone.load());
  // The thread has ended, and Bookmark, not begun, never played.
  std::lock_guard lk(pb->m);
  EXPECT_EQ(pb->played, (std::vector<std::pair<SoundCue, SoundPack>>{{SoundCue::session_stopped, SoundPack::chime}}));
}

// The lambda uses m and seen by reference. Both are declared before player, so they outlive the
// thread that calls it.
TEST(CueThread, RequestsShareThePacksSamples) {
  std::mutex m;
  std::vector<const std::vector<std::int16_t>*> seen;
  auto player = start_thread([&](const CueRequest& r) -> std::expected<void, std::string> {
    std::lock_guard lk(m);
    seen.push_back(r.sound.samples.get());
    return {};
  });
  ASSERT_TRUE(player);
  ASSERT_TRUE((*player)->play(SoundPack::chime, SoundCue::bookmark, 0.3));
  ASSERT_TRUE(ovist_runtime::testing::wait_until([&] {
    std::lock_guard lk(m);
    return seen.size() == 1;
  }));
  std::lock_guard lk(m);
  // Compares addresses, not contents: a request must carry the very buffer that pack_sound hands
  // out, not an equal copy made for each cue.
  EXPECT_EQ(seen[0], pack_sound(SoundPack::chime, SoundCue::bookmark)->samples.get());
}

TEST(NullOutput, EveryCueIsOneDebugLine) {
  CapturedLog log("debug");
  auto out = null_output();
  EXPECT_TRUE(out->play(SoundPack::chime, SoundCue::export_done, 1.0));
  EXPECT_TRUE(out->preview(SoundPack::subtle, 0.2));
  // No wait is needed, because the null output has written its line by the time play or preview
  // returns. A preview is logged as the pack's ClipSaved cue.
  const auto lines = log.with("sound cue (no audio output)");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("DEBUG ovist_recorder::sounds::output: sound cue (no audio output) pack=Chime cue=ExportDone"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find("pack=Subtle cue=ClipSaved"), std::string::npos) << lines[1];
}

}  // namespace
}  // namespace ovist_recorder::sounds
