// What the cloud side's tests share: a clock the test moves by hand, and a fixture with a real
// library, the daemon's events, a stand-in cloud on 127.0.0.1 and a cloud handle linked to it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "cloud_stand_in/cloud_stand_in.h"
#include "library_ops_support.h"
#include "recorder/cloud/clock.h"
#include "recorder/cloud/handle.h"
#include "recorder/events/event_stream.h"
#include "runtime/watch.h"

namespace ovist_recorder::testing {

// A monotonic clock that moves only when told. In `auto_advance` mode a sleep moves it to the
// sleep's end at once; otherwise a sleep waits for advance(). Every sleep's length is kept.
class ManualClock final : public cloud::Clock {
 public:
  explicit ManualClock(bool auto_advance = false)
      : auto_(auto_advance), channel_(ovist_runtime::watch::channel(time_point{} + std::chrono::hours(1000))) {}

  time_point now() const override {
    std::lock_guard lock(m_);
    return now_;
  }

  ovist_runtime::Task<void> sleep_until(time_point at) override {
    auto rx = subscribe(at);
    if (!rx) co_return;
    Sleeper sleeper(*this);
    while (*rx->borrow_and_update() < at) {
      auto changed = co_await rx->changed();
      if (!changed) co_return;
    }
  }

  void advance(duration d) {
    std::lock_guard lock(m_);
    now_ += d;
    channel_.first.send(now_);
  }
  // The lengths of the sleeps asked for, in order.
  std::vector<duration> sleeps() const {
    std::lock_guard lock(m_);
    return sleeps_;
  }
  // Waits until at least `n` sleeps are under way.
  bool wait_sleepers(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, timeout, [&] { return sleeping_ >= n; });
  }

 private:
  struct Sleeper {
    explicit Sleeper(ManualClock& c) : clock(c) {
      std::lock_guard lock(clock.m_);
      ++clock.sleeping_;
      clock.cv_.notify_all();
    }
    ~Sleeper() {
      std::lock_guard lock(clock.m_);
      --clock.sleeping_;
    }
    ManualClock& clock;
  };

  // Records the sleep; in auto mode moves the clock and gives no receiver.
  std::optional<ovist_runtime::watch::Receiver<time_point>> subscribe(time_point at) {
    std::lock_guard lock(m_);
    sleeps_.push_back(at > now_ ? at - now_ : duration::zero());
    if (auto_) {
      if (at > now_) now_ = at;
      channel_.first.send(now_);
      return std::nullopt;
    }
    return channel_.first.subscribe();
  }

  const bool auto_;
  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  time_point now_ = time_point{} + std::chrono::hours(1000);
  std::pair<ovist_runtime::watch::Sender<time_point>, ovist_runtime::watch::Receiver<time_point>> channel_;
  std::vector<duration> sleeps_;
  std::size_t sleeping_ = 0;
};

// Polls `pred` until it holds or the time is up.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A library, the daemon's events, a stand-in cloud and a cloud handle; linked() pairs the handle
// with the stand-in as a device it knows.
class CloudTest : public LibraryOpsTest {
 protected:
  explicit CloudTest(StandInOptions options = {}) : cloud_(std::move(options)) {}

  std::shared_ptr<cloud::CloudHandle> make_handle(bool linked, cloud::client::Timeouts timeouts = {},
                                                  std::shared_ptr<cloud::Clock> clock = nullptr,
                                                  std::shared_ptr<cloud::playback::direct::DirectOpener> opener = nullptr) {
    std::optional<library::cloud_link::CloudLink> link;
    if (linked) link = library::cloud_link::CloudLink{cloud_.url(), cloud_.add_device(self_), cloud_.url()};
    handle_ = cloud::CloudHandle::create(cloud::CloudHandle::Init{.lib = lib(),
                                                                  .events = events_.sender(),
                                                                  .device_id = self_,
                                                                  .link = std::move(link),
                                                                  .logs_dir = data_dir() / "logs",
                                                                  .sync_clip_list = false,
                                                                  .http = nullptr,
                                                                  .clock = std::move(clock),
                                                                  .timeouts = timeouts,
                                                                  .playback_dir = data_dir() / "playback",
                                                                  .direct_opener = std::move(opener)});
    return handle_;
  }

  // The events published since the last call, as JSON.
  std::vector<std::string> published() {
    std::vector<std::string> out;
    for (auto e = sub_.try_next(); e; e = sub_.try_next()) out.push_back(ovist_protocol::json::to_json(*e));
    return out;
  }

  CloudStandIn cloud_;
  events::EventStream events_;
  events::EventSubscription sub_ = events_.subscribe();
  std::shared_ptr<cloud::CloudHandle> handle_;
};

}  // namespace ovist_recorder::testing
