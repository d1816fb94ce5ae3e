// The cue outputs: the queue and thread of the thread output, its player loop, and the null
// output. The queue is unbounded: cues come from user actions and events, a few a second at most.
#include "recorder/sounds/output.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "protocol/json.h"
#include "recorder/sounds/packs.h"
#include "runtime/log.h"

namespace ovist_recorder::sounds {
namespace {

constexpr std::string_view kOutputTarget = "ovist_recorder::sounds::output";
constexpr std::string_view kPlayerTarget = "ovist_recorder::sounds::gst";

using ovist_protocol::settings::cue_name;

// How long the player's end waits for the cue that plays: its playback's own limit and a margin.
constexpr std::chrono::seconds kEndLimit{5};

// Closed when the player is gone; the thread then drains what is queued and ends.
struct CueQueue {
  std::mutex m;
  std::condition_variable cv;
  std::deque<CueRequest> queue;  // m
  bool closed = false;           // m
  bool ended = false;            // m: the thread has returned

  std::optional<CueRequest> next() {
    std::unique_lock lk(m);
    cv.wait(lk, [&] { return closed || !queue.empty(); });
    if (queue.empty()) return std::nullopt;
    CueRequest r = std::move(queue.front());
    queue.pop_front();
    return r;
  }
};

void play_loop(const std::shared_ptr<CueQueue>& q, const PlayCue& play, const CueNow& now) {
  while (auto request = q->next()) {
    if (now() - request->queued_at > kMaxCueWait) {
      OVIST_LOG_DEBUG(kPlayerTarget, "sound cue skipped: waited too long", {"cue", cue_name(request->cue)});
      continue;
    }
    auto played = play(*request);
    if (!played) OVIST_LOG_WARN(kPlayerTarget, "sound cue failed", {"cue", cue_name(request->cue)}, {"err", played.error()});
  }
  std::lock_guard lk(q->m);
  q->ended = true;
  q->cv.notify_all();
}

class ThreadOutput final : public CuePlayer {
 public:
  ThreadOutput(std::shared_ptr<CueQueue> q, CueNow now) : q_(std::move(q)), now_(std::move(now)) {}
  // Cues that have not begun are dropped; the one playing ends first, so that the thread never
  // outlives the player (a cue at the recorder's stop would otherwise still log while the process
  // ends). Playback itself gives up after kPlaybackLimit.
  ~ThreadOutput() override {
    std::unique_lock lk(q_->m);
    q_->closed = true;
    q_->queue.clear();
    q_->cv.notify_all();
    q_->cv.wait_for(lk, kEndLimit, [&] { return q_->ended; });
  }
  bool play(SoundPack pack, SoundCue cue, double volume) override {
    const CueSound* sound = pack_sound(pack, cue);
    if (!sound) return true;
    CueRequest r{*sound, static_cast<float>(volume), pack, cue, now_()};
    std::lock_guard lk(q_->m);
    if (q_->ended) return false;
    q_->queue.push_back(std::move(r));
    q_->cv.notify_one();
    return true;
  }
  bool preview(SoundPack pack, double volume) override { return play(pack, SoundCue::clip_saved, volume); }

 private:
  std::shared_ptr<CueQueue> q_;
  CueNow now_;
};

class NullOutput final : public CuePlayer {
 public:
  bool play(SoundPack pack, SoundCue cue, double) override {
    OVIST_LOG_DEBUG(kOutputTarget, "sound cue (no audio output)", {"pack", pack_name(pack)}, {"cue", cue_name(cue)});
    return true;
  }
  bool preview(SoundPack pack, double volume) override { return play(pack, SoundCue::clip_saved, volume); }
};

}  // namespace

std::string pack_name(SoundPack pack) { return ovist_protocol::json::debug_form(pack); }

std::expected<std::shared_ptr<CuePlayer>, std::string> start_thread(PlayCue play, CueNow now) {
  if (!now) now = [] { return CueClock::now(); };
  auto q = std::make_shared<CueQueue>();
  try {
    std::thread thread([q, play = std::move(play), now] {
      pthread_setname_np(pthread_self(), "sound-cues");
      play_loop(q, play, now);
    });
    thread.detach();
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.code().message()));
  }
  return std::make_shared<ThreadOutput>(std::move(q), std::move(now));
}

std::shared_ptr<CuePlayer> null_output() { return std::make_shared<NullOutput>(); }
std::shared_ptr<CuePlayer> log_only_player() { return null_output(); }

}  // namespace ovist_recorder::sounds
